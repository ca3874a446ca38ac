// A fresh folder for one test's files, removed with all that it holds.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace zelkor {

class TemporaryFolder {
public:
    TemporaryFolder() : mPath(std::filesystem::temp_directory_path() / "zelkor-XXXXXX") {
        if (!mkdtemp(mPath.data()))
            throw std::runtime_error("cannot make " + mPath);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    ~TemporaryFolder() { std::filesystem::remove_all(mPath); }

    std::string path(const std::string& name) const { return mPath + "/" + name; }

    /// Makes the file and the folders above it. Returns its path.
    std::string write(const std::string& name, std::string_view content) const {
        std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << content;
        return path(name);
    }

    std::string read(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }

private:
    std::string mPath;
};

} // namespace zelkor
