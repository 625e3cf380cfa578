/*
 * Collects the PEM texts of the root certificates kept as .pem or .crt files directly inside the
 * machine's certs directory, one string per file.
 */
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/linux/machine.h"
#include "platform/seam/trust_roots.h"

namespace tavrel::platform {

std::vector<std::string> machineTrustedRootsPem() {
    namespace fs = std::filesystem;
    std::vector<fs::path> files;
    std::error_code ec;
    const fs::path dir = fs::path(linuxdev::currentMachineRoot()) / "certs";
    // A missing directory or any listing error sets ec and ends the scan, keeping whatever was
    // found before it.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string ext = it->path().extension().string();
        if (it->is_regular_file(ec) && (ext == ".pem" || ext == ".crt"))
            files.push_back(it->path());
    }
    // Sorting by path makes the result order independent of the order the directory lists its
    // entries in.
    std::sort(files.begin(), files.end());
    std::vector<std::string> pems;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // A file that fails to read is skipped rather than ending the whole collection.
        if (in) pems.push_back(text.str());
    }
    return pems;
}

}  // namespace tavrel::platform
