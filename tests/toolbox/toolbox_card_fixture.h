// The storage service on a fresh card folder for the stream, tar and compressed-stream tests.
//
// The test programs of this folder are built one per source file, so the storage tests' fixture
// (StorageTest and the "power" record stand-in) is compiled into each program from here. Include
// this header from exactly one source of a program.
#pragma once

#include "../services/storage/storage_test_system.h"

#include "../services/storage/power_record_fixture.cpp"
#include "../services/storage/storage_test_system.cpp"

#include <gtest/gtest.h>

#include <string>

inline void expect_clean(const SystemRun& run) {
    EXPECT_EQ(run.crash_message, "");
    EXPECT_EQ(run.end, port_host::End::Finished);
    EXPECT_EQ(run.result, 0);
}

// Bytes that differ from their neighbours, so that misplaced blocks show.
inline std::string pattern_bytes(size_t size, unsigned seed = 0) {
    std::string data(size, '\0');
    for(size_t i = 0; i < size; i++) {
        data[i] = static_cast<char>((i * 7 + i / 251 + seed * 13) & 0xFF);
    }
    return data;
}
