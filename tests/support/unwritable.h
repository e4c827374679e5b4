#pragma once
// A file or folder that no writer gets into, root included, while the object
// lives: its mode keeps others out, and root, whom the mode does not stop,
// is kept out by making it immutable (chattr +i, which the file system must
// support). Both are undone when the object goes.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace test_support {

class Unwritable {
public:
    explicit Unwritable(std::filesystem::path path) : path_(std::move(path)) {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0) return;
        mode_ = info.st_mode & 07777;
        ok_ = ::chmod(path_.c_str(), S_ISDIR(info.st_mode) ? 0500 : 0400) == 0;
        if (ok_ && ::geteuid() == 0) ok_ = chattr("+i");
    }
    ~Unwritable() {
        if (mode_ == 0) return;
        if (::geteuid() == 0) (void)chattr("-i");
        ::chmod(path_.c_str(), mode_);
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;
    bool ok() const { return ok_; }

private:
    bool chattr(const char* flag) const {
        return std::system(("chattr " + std::string(flag) + " '" + path_.string() + "'").c_str()) == 0;
    }

    std::filesystem::path path_;
    mode_t mode_ = 0;
    bool ok_ = false;
};

}  // namespace test_support
