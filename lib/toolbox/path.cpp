#include "path.h"

#include <vexo/core/check.h>

#define PATH_BLANKS " \n\r\t"

static void path_cleanup(VexoString* path) {
    vexo_string_trim(path, PATH_BLANKS);
    size_t size = vexo_string_size(path);
    while(size > 0 && vexo_string_get_char(path, size - 1) == '/') {
        size--;
    }
    vexo_string_left(path, size);
}

void path_extract_dirname(const char* path, VexoString* dirname) {
    vexo_check(path);
    vexo_check(dirname);
    VexoString* cleaned = vexo_string_alloc_set_str(path);
    path_cleanup(cleaned);
    size_t slash = vexo_string_search_rchar(cleaned, '/', 0);
    if(slash != VEXO_STRING_FAILURE) {
        vexo_string_left(cleaned, slash);
    }
    vexo_string_set(dirname, cleaned);
    vexo_string_free(cleaned);
}

void path_append(VexoString* path, const char* suffix) {
    vexo_check(path);
    vexo_check(suffix);
    // The suffix may point into `path` itself, so it is copied before `path` changes.
    VexoString* tail = vexo_string_alloc_set_str(suffix);
    path_cleanup(path);
    vexo_string_trim(tail, PATH_BLANKS);
    vexo_string_trim(tail, "/");
    vexo_string_push_back(path, '/');
    vexo_string_cat(path, tail);
    vexo_string_free(tail);
}

void path_concat(const char* path, const char* suffix, VexoString* out) {
    vexo_check(path);
    vexo_check(suffix);
    vexo_check(out);
    VexoString* joined = vexo_string_alloc_set_str(path);
    path_append(joined, suffix);
    vexo_string_set(out, joined);
    vexo_string_free(joined);
}
