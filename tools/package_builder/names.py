"""Name rules for everything the builder places on the card.

The card's volumes are FAT with long names, the resources archive is read through its 100-byte
name field only (the ustar prefix field is ignored), and the updater trims blanks and slashes
when it joins paths. A name that any of these would change is refused here, before it becomes a
file that installs somewhere else than intended.
"""


class PackageError(Exception):
    """Bad input: the message says what and where."""


# FAT refuses these in long names; "/" separates components.
FAT_FORBIDDEN = set('"*:<>?\\|')
FAT_MAX_COMPONENT = 255
# The name field is 100 bytes and the reader copies it as a C string, so one byte stays for the NUL.
TAR_NAME_MAX = 99
# The pointer file holds at most 255 bytes of manifest path.
POINTER_PATH_MAX = 255


def check_component(component, where):
    """Refuses one path component that FAT or the updater's path rules would alter."""
    if component in ("", ".", ".."):
        raise PackageError(f"{where}: empty, '.' or '..' path component")
    if len(component) > FAT_MAX_COMPONENT:
        raise PackageError(f"{where}: component longer than {FAT_MAX_COMPONENT} characters")
    for ch in component:
        if ord(ch) > 0x7E:
            raise PackageError(f"{where}: non-ASCII character {ch!r} in name")
        if ord(ch) < 0x20 or ch in FAT_FORBIDDEN:
            raise PackageError(f"{where}: character {ch!r} is not allowed in a FAT name")
    if component != component.strip(" \t"):
        raise PackageError(f"{where}: leading or trailing blank in '{component}' would be trimmed")
    if component.endswith("."):
        raise PackageError(f"{where}: trailing '.' in '{component}' is dropped by FAT")


def check_relative_path(path, where):
    """Refuses a '/'-separated relative path unless every component is a safe FAT name."""
    if path.startswith("/"):
        raise PackageError(f"{where}: path must be relative")
    for component in path.split("/"):
        check_component(component, where)


def check_device_folder(path):
    """Checks an absolute folder path on the card's "/ext" volume; returns it without a trailing "/"."""
    path = path.rstrip("/")
    if not path.startswith("/ext/"):
        raise PackageError(f"device path '{path}': must be a folder below /ext/")
    check_relative_path(path[len("/ext/"):], f"device path '{path}'")
    return path


def fat_key(path):
    """Key under which FAT sees a name: case-insensitive."""
    return path.upper()
