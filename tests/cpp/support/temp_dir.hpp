// A scratch directory for one test, removed with everything in it.
#ifndef TESTS_CPP_SUPPORT_TEMP_DIR_HPP
#define TESTS_CPP_SUPPORT_TEMP_DIR_HPP

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

// Makes a uniquely named directory on construction, where mkdtemp fills in the trailing XXXXXX in
// place, and deletes it on destruction, which is why copies, whose destructors would delete the
// same directory, are disabled.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarvex-db-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary directory");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // With an error_code, remove_all reports a failed deletion without throwing from the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // `name` inside the directory.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

#endif
