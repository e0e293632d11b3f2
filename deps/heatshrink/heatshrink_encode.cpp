// Host tool: compresses a file with the heatshrink encoder into the stream format that the
// firmware's tar reader opens: "HSDS", a version byte, window and lookahead bits, then the data.
//
//   heatshrink_encode [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] INPUT OUTPUT
#include <heatshrink_encoder.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint8_t kVersion = 1;

int usage() {
    std::cerr << "usage: heatshrink_encode [-w WINDOW_BITS] [-l LOOKAHEAD_BITS] INPUT OUTPUT\n";
    return 2;
}

// Pulls everything the encoder has ready into `out`.
bool drain(heatshrink_encoder* encoder, std::vector<uint8_t>& out) {
    uint8_t chunk[4096];
    while(true) {
        size_t produced = 0;
        HSE_poll_res result = heatshrink_encoder_poll(encoder, chunk, sizeof(chunk), &produced);
        if(result < 0) return false;
        out.insert(out.end(), chunk, chunk + produced);
        if(result == HSER_POLL_EMPTY) return true;
    }
}

}  // namespace

int main(int argc, char** argv) {
    int window = 11;
    int lookahead = 4;
    std::vector<std::string> files;
    for(int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if((arg == "-w" || arg == "-l") && i + 1 < argc) {
            (arg == "-w" ? window : lookahead) = std::atoi(argv[++i]);
        } else {
            files.push_back(arg);
        }
    }
    if(files.size() != 2) return usage();

    std::ifstream in(files[0], std::ios::binary);
    if(!in) {
        std::cerr << "heatshrink_encode: cannot read " << files[0] << "\n";
        return 1;
    }
    std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::unique_ptr<heatshrink_encoder, void (*)(heatshrink_encoder*)> encoder(
        heatshrink_encoder_alloc(static_cast<uint8_t>(window), static_cast<uint8_t>(lookahead)),
        heatshrink_encoder_free);
    if(!encoder) {
        std::cerr << "heatshrink_encode: window " << window << " / lookahead " << lookahead << " not supported\n";
        return 1;
    }
    std::vector<uint8_t> out = {'H', 'S', 'D', 'S', kVersion, static_cast<uint8_t>(window),
                                static_cast<uint8_t>(lookahead)};
    size_t offset = 0;
    while(offset < input.size()) {
        size_t sunk = 0;
        if(heatshrink_encoder_sink(encoder.get(), input.data() + offset, input.size() - offset, &sunk) < 0) return 1;
        offset += sunk;
        if(!drain(encoder.get(), out)) return 1;
    }
    while(true) {
        HSE_finish_res result = heatshrink_encoder_finish(encoder.get());
        if(result < 0) return 1;
        if(result == HSER_FINISH_DONE) break;
        if(!drain(encoder.get(), out)) return 1;
    }
    std::ofstream output(files[1], std::ios::binary);
    output.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    return output ? 0 : 1;
}
