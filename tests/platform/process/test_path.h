#pragma once
// A temporary directory of fake programs put in front of the search path
// for the life of the object.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"

class FakePrograms {
public:
    // replace_path: the directory becomes the whole search path.
    explicit FakePrograms(bool replace_path = false) {
        const char* old = std::getenv("PATH");
        saved_path_ = old ? old : "";
        std::string path = dir_.path().string();
        if (!replace_path && !saved_path_.empty()) path += ":" + saved_path_;
        setenv("PATH", path.c_str(), 1);
    }
    ~FakePrograms() { setenv("PATH", saved_path_.c_str(), 1); }
    FakePrograms(const FakePrograms&) = delete;
    FakePrograms& operator=(const FakePrograms&) = delete;

    // A shell script that records its argument count and arguments, one a
    // line, in record(name), then runs `tail`.
    void add(const std::string& name, const std::string& tail) {
        auto path = dir_.path() / name;
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record(name).string()
                            << "'\n" << tail << "\n";
        ::chmod(path.c_str(), 0755);
    }
    std::filesystem::path record(const std::string& name) const { return dir_.path() / (name + ".args"); }
    std::string recorded(const std::string& name) const { return test_support::read_file(record(name)); }
    bool ran(const std::string& name) const { return std::filesystem::exists(record(name)); }
    void forget(const std::string& name) const { std::filesystem::remove(record(name)); }

private:
    test_support::TempDir dir_;
    std::string saved_path_;
};
