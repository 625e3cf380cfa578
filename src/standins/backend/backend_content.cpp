#include "standins/backend/backend_content.h"

#include <openssl/evp.h>
#include <zip.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>
#include <vector>

#include "build_hosts.h"

namespace tavrel::standin {

using Json = nlohmann::ordered_json;

// Hashes the bytes with MD5 through EVP_Digest and spells the digest as two lowercase hex digits
// per byte, so a 16-byte digest gives 32 characters. A failed digest throws instead of returning a
// partial string.
std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 failed");
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

namespace {

// One fixed time for every archive member and document: the same bytes in every run.
constexpr long long kUpdateTimeMs = 1765843200000LL;  // 2025-12-16 00:00 UTC
// The same instant as kUpdateTimeMs, in seconds: 1765843200000 / 1000.
constexpr time_t kMemberTime = 1765843200;

// Writes the archive into an in-memory buffer source. zip_source_keep takes an extra reference so
// the buffer outlives zip_close, which releases the archive's reference; the written bytes are
// then read back from it. Every failure path releases what was made and throws.
std::string zipOf(const std::vector<std::pair<std::string, std::string>>& members) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) throw std::runtime_error("zip buffer");
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(buffer);
        throw std::runtime_error("zip open");
    }
    for (const auto& [name, data] : members) {
        zip_source_t* member = zip_source_buffer(archive, data.data(), data.size(), 0);
        const zip_int64_t index =
            member ? zip_file_add(archive, name.c_str(), member, ZIP_FL_ENC_UTF_8) : -1;
        // A member source that could not be made yields index -1 and takes this same path.
        if (index < 0) {
            zip_source_free(member);
            zip_discard(archive);
            zip_source_free(buffer);
            throw std::runtime_error("zip add " + name);
        }
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kMemberTime, 0);
        // Compiled shaders do not compress: stored, as packers store them.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0)
            zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
    }
    // The archive's bytes only reach the buffer here; a failed close discards the archive and
    // throws.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        zip_source_free(buffer);
        throw std::runtime_error("zip close");
    }
    std::string out;
    // Seeking to the end gives the size, then the whole buffer is read from the start. An archive
    // that reads back empty counts as a failure.
    if (zip_source_open(buffer) == 0) {
        zip_source_seek(buffer, 0, SEEK_END);
        const zip_int64_t size = zip_source_tell(buffer);
        zip_source_seek(buffer, 0, SEEK_SET);
        out.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
        if (size > 0) zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    if (out.empty()) throw std::runtime_error("zip read back");
    return out;
}

// The word prefixes the per-platform key in the current catalogue, such as "plorix_config"; a
// value outside the switch gives an empty word.
std::string platformWord(SamplePlatform p) {
    switch (p) {
    case SamplePlatform::steam:
        return "steam";
    case SamplePlatform::epic:
        return "epic";
    case SamplePlatform::plorix:
        return "plorix";
    }
    return {};
}

// The game list of each edition shows a non-Plorix game by a show tag other than 1 (Lite) or
// of 1 (full), and a Plorix game the other way round.
std::optional<int> showTagFor(const SampleGame& g, bool fullEdition) {
    // tagOne is plorix XOR fullEdition: a Plorix game gets tag 1 only in the Lite edition (true !=
    // false), any other game only in the full edition (false != true).
    const bool plorix = g.platform == SamplePlatform::plorix;
    const bool tagOne = plorix != fullEdition;
    if (tagOne) return 1;
    return std::nullopt;
}

// The last part of the game's install folder (its name when it is not installed).
std::string gameFolderName(const SampleGame& g) {
    // rfind gives npos when there is no backslash, and npos + 1 wraps to 0, so a folder without
    // backslashes is returned whole; "D:\Games\Foo" gives "Foo".
    if (g.installFolder.empty()) return g.name;
    return g.installFolder.substr(g.installFolder.rfind('\\') + 1);
}

std::string configText(const SampleGame& g) {
    return "; Display settings of the sample 3D mod for " + g.name +
           "\n[3D]\nSeparation=42\nConvergence=0.35\n";
}

}  // namespace

// Shader files as a real mod carries them: HLSL-like sources and compiled blobs (which do not
// compress), made from the game's id so every run serves the same bytes.
void addShaderFiles(std::vector<std::pair<std::string, std::string>>& members,
                    const SampleGame& g) {
    // An xorshift generator seeded from the catalogue id, so each game gets its own sequence and
    // every run repeats it.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ std::uint64_t(g.catalogueId);
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    // 24 source files, each grown a line at a time until it holds at least 24 KiB. The numbers in
    // each line come from different bits of one draw: r % 997, (r >> 10) % 991, and (r >> 20) % 89
    // + 10, which lies from 10 to 98.
    for (int i = 0; i < 24; ++i) {
        std::string text = "// Stereo pass " + std::to_string(i) + " for " + g.name + "\n";
        for (int line = 0; text.size() < 24 * 1024; ++line) {
            const std::uint64_t r = next();
            text += "float4 ps_" + std::to_string(line) +
                    "(float4 pos : SV_Position, float2 uv : " +
                    "TEXCOORD) : SV_Target { return tex2D(ReShade::BackBuffer, uv + float2(" +
                    std::to_string(int(r % 997)) + ".0 / BUFFER_WIDTH, " +
                    std::to_string(int((r >> 10) % 991)) + ".0 / BUFFER_HEIGHT)) * " +
                    std::to_string(int((r >> 20) % 89) + 10) + ".0 / 100.0; }\n";
        }
        char name[64];
        std::snprintf(name, sizeof name, "reshade-shaders/Shaders/Stereo3D_%02d.fxh", i);
        members.emplace_back(name, std::move(text));
    }
    // 40 blobs of 64 KiB, each filled with 8192 eight-byte draws in host byte order, then given a
    // "DXBC" header. Their names are also drawn from the generator, so the names are the same on
    // every run too.
    for (int i = 0; i < 40; ++i) {
        std::string blob(64 * 1024, '\0');
        for (std::size_t at = 0; at + 8 <= blob.size(); at += 8) {
            const std::uint64_t r = next();
            std::memcpy(blob.data() + at, &r, 8);
        }
        std::memcpy(blob.data(), "DXBC", 4);
        char name[64];
        std::snprintf(name, sizeof name, "ShaderCache/%016llx-ps.bin",
                      static_cast<unsigned long long>(next()));
        members.emplace_back(name, std::move(blob));
    }
}

// Four small members always; realistic adds the 24 sources and 40 blobs, giving 68 members.
std::string sampleModArchive(const SampleGame& g, bool realistic) {
    const std::string version = std::to_string(g.modVersion);
    // Not a real library: a marker the sample game shows when it finds it beside itself.
    std::string dll = "MZ sample 3D mod for " + g.name + ", version " + version + "\n";
    // Zero-padded to 4096 bytes, so the marker's size does not depend on the game's name.
    dll.resize(4096, '\0');
    std::vector<std::pair<std::string, std::string>> members = {
        {"dxgi.dll", dll},
        {"ReShade.ini",
         "[GENERAL]\nEffectSearchPaths=.\\reshade-shaders\\Shaders\n"
         "PresetPath=.\\Stereo3D.ini\n"},
        {"Stereo3D.ini", "Techniques=Stereo3D\n[Stereo3D.fx]\nDepth=" + version + "\n"},
        {"reshade-shaders/Shaders/Stereo3D.fx",
         "// Side-by-side stereo for " + g.name + "\ntechnique Stereo3D {}\n"},
    };
    if (realistic) addShaderFiles(members, g);
    return zipOf(members);
}

// g.colour is packed as 0xRRGGBB. The fade runs from 1.0 at the top to just above 0.4 at the
// bottom, and alternate 24-pixel diagonal bands are darkened to 0.85. For 180x240: cx 90, cy 120,
// rad 45, so the discs are centred at x 81 (red added) and x 99 (green and blue added), and their
// overlap gets both. Each channel is clamped at 255.
std::string sampleArtPng(const SampleGame& g, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    const int r = (g.colour >> 16) & 0xff, gr = (g.colour >> 8) & 0xff, b = g.colour & 0xff;
    for (int y = 0; y < height; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // A vertical fade to dark, light diagonal bands, and two offset discs (the
            // left and right views of a stereo picture).
            const double fade = 1.0 - 0.6 * y / double(height);
            const bool band = ((x + y) / 24) % 2 == 0;
            double k = fade * (band ? 1.0 : 0.85);
            const int cx = width / 2, cy = height / 2, rad = std::min(width, height) / 4;
            const int dl = (x - cx + rad / 5) * (x - cx + rad / 5) + (y - cy) * (y - cy);
            const int dr = (x - cx - rad / 5) * (x - cx - rad / 5) + (y - cy) * (y - cy);
            int R = int(r * k), G = int(gr * k), B = int(b * k);
            if (dl < rad * rad) R = std::min(255, R + 90);
            if (dr < rad * rad) {
                G = std::min(255, G + 70);
                B = std::min(255, B + 90);
            }
            line[x] = qRgb(R, G, B);
        }
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) throw std::runtime_error("PNG encoding failed");
    return png.toStdString();
}

std::string BackendContent::cataloguePath(bool fullEdition) {
    return fullEdition ? "/catalogue/full.json" : "/catalogue/lite.json";
}
std::string BackendContent::olderCataloguePath(bool fullEdition) {
    return fullEdition ? "/catalogue/full-older.json" : "/catalogue/lite-older.json";
}
std::string BackendContent::modPath(const SampleGame& g) {
    return "/mods/" + std::to_string(g.catalogueId) + "/mod.zip";
}
std::string BackendContent::configPath(const SampleGame& g) {
    return "/configs/" + std::to_string(g.catalogueId) + "/config.ini";
}
std::string BackendContent::artUrl(const SampleGame& g, const char* kind) const {
    return _baseUrl + "/art/" + std::to_string(g.catalogueId) + "/" + kind + ".png";
}

// Every game also gets three art sizes (tile 180x240, cover 240x360, background 480x270), though
// the current catalogue links only the cover and the background. Two games with one catalogue id
// would share, and overwrite, the same paths.
BackendContent::BackendContent(std::string baseUrl, bool realisticMods)
    : _baseUrl(std::move(baseUrl)) {
    for (const SampleGame& g : sampleGames()) {
        _files[modPath(g)] = {"application/zip", sampleModArchive(g, realisticMods)};
        if (g.withConfigFile) _files[configPath(g)] = {"text/plain", configText(g)};
        const std::string id = std::to_string(g.catalogueId);
        _files["/art/" + id + "/tile.png"] = {"image/png", sampleArtPng(g, 180, 240)};
        _files["/art/" + id + "/cover.png"] = {"image/png", sampleArtPng(g, 240, 360)};
        _files["/art/" + id + "/background.png"] = {"image/png", sampleArtPng(g, 480, 270)};
    }
    for (bool full : {false, true}) {
        _files[cataloguePath(full)] = {"application/json", currentCatalogue(full)};
        _files[olderCataloguePath(full)] = {"application/json", olderCatalogue(full)};
    }
    // The default catalogue addresses the editions fall back on: the partner firm's files
    // are the full edition's (brand pelm), the maker's the Lite edition's (brand ulvex).
    for (const char* dir : {"/kavrenset/release/", "/kavrenset/test/"}) {
        // Each fallback name, under both the release and the test folder, serves the current
        // catalogue's bytes: the A and B partner names get the full edition's, the maker names the
        // Lite edition's.
        for (const char* name : {TAVREL_PARTNER_CATALOGUE_A, TAVREL_PARTNER_CATALOGUE_B})
            _files[std::string(dir) + name + ".json"] = _files[cataloguePath(true)];
        for (const char* name : {TAVREL_MAKER_CATALOGUE_A, TAVREL_MAKER_CATALOGUE_B})
            _files[std::string(dir) + name + ".json"] = _files[cataloguePath(false)];
    }
}

// ordered_json keeps the keys in insertion order and dump(2) indents by two spaces, so the same
// games always give the same text. The platform object holds the platform's id under a
// platform-specific key, the folder name, and a show tag only when showTagFor gives one. The mod
// entry carries the MD5 of the exact archive bytes that are served.
std::string BackendContent::currentCatalogue(bool full) const {
    Json games = Json::array();
    for (const SampleGame& g : sampleGames()) {
        Json game;
        game["id"] = g.catalogueId;
        game["name"] = g.name;
        game["platforms"] = Json::array({static_cast<int>(g.platform)});
        game["game_type"] = 1;    // played with a mod
        game["game_source"] = 1;  // official
        game["use_config_file"] = false;
        Json platform;
        switch (g.platform) {
        case SamplePlatform::steam:
            platform["steam_id"] = g.platformId;
            break;
        case SamplePlatform::epic:
            platform["epic_id"] = g.platformId;
            platform["epic_slug_id"] = g.epicSlug;
            break;
        case SamplePlatform::plorix:
            platform["plorix_id"] = g.platformId;
            break;
        }
        // The mod goes beside the game's program: the path starts with the game's folder.
        platform["mod_relative_path"] = gameFolderName(g);
        if (const auto tag = showTagFor(g, full)) platform["show_tag"] = *tag;
        game[platformWord(g.platform) + "_config"] = platform;
        const ServedBytes& mod = _files.at(modPath(g));
        game["mod_file"] = {
            {"version", g.modVersion}, {"md5", md5Hex(mod.bytes)}, {"url", _baseUrl + modPath(g)}};
        if (g.withConfigFile) {
            game["config_file"] = {{"version", 1},
                                   {"md5", md5Hex(_files.at(configPath(g)).bytes)},
                                   {"url", _baseUrl + configPath(g)}};
        }
        game["background_image_url"] = artUrl(g, "background");
        game["cover_image_url"] = artUrl(g, "cover");
        games.push_back(std::move(game));
    }
    Json doc;
    doc["update_time"] = kUpdateTimeMs;
    doc["games"] = std::move(games);
    return doc.dump(2);
}

// The result is the same for both editions. Ids and versions are strings here, and update_time is
// formatted text rather than milliseconds.
std::string BackendContent::olderCatalogue(bool full) const {
    // The older format knows no show tags (nor art): the same games, for a reader test and
    // for pointing a build's catalogue at it.
    (void)full;
    Json list = Json::array();
    for (const SampleGame& g : sampleGames()) {
        Json support;
        support["game_name"] = g.name;
        support["relative_path"] = gameFolderName(g);
        switch (g.platform) {
        case SamplePlatform::steam:
            support["steam_id"] = g.platformId;
            break;
        case SamplePlatform::epic:
            support["epic_id"] = g.platformId;
            support["epic_slug"] = g.epicSlug;
            break;
        case SamplePlatform::plorix:
            support["plorix_id"] = g.platformId;
            break;
        }
        const ServedBytes& mod = _files.at(modPath(g));
        Json m;
        m["mod_id"] = std::to_string(g.catalogueId);
        m["mod_name"] = g.name + " 3D";
        m["version"] = std::to_string(g.modVersion);
        m["mod_url"] = _baseUrl + modPath(g);
        m["mod_md5"] = md5Hex(mod.bytes);
        m["support_list"] = Json::array({support});
        list.push_back(std::move(m));
    }
    Json doc;
    doc["update_time"] = "2025-12-16 00:00:00";
    doc["list"] = std::move(list);
    return doc.dump(2);
}

// Returns null for an unknown path; the lookup runs under _lock because updateFile can add
// entries.
const ServedBytes* BackendContent::file(const std::string& path) const {
    std::lock_guard g(_lock);
    const auto it = _files.find(path);
    return it == _files.end() ? nullptr : &it->second;
}

// Affects only update paths not yet asked for: updateFile keeps the first bytes it made for a
// path.
void BackendContent::setUpdateInstaller(std::string program) {
    std::lock_guard g(_lock);
    _installer = std::move(program);
}

// Only digits and dots of the version are kept: "v1.2-beta" gives "1.2" and "beta" gives "0".
// Module 3 then maps to /ota/3/module3_1.2.exe. The first request for a path stores the installer
// program, or a marker padded to 2048 bytes when none is set; later requests get the stored entry.
const ServedBytes& BackendContent::updateFile(int moduleType, const std::string& version,
                                              std::string* pathOut, std::string* fileNameOut) {
    std::string safe;
    for (char c : version)
        if ((c >= '0' && c <= '9') || c == '.') safe += c;
    if (safe.empty()) safe = "0";
    const std::string name = "module" + std::to_string(moduleType) + "_" + safe + ".exe";
    const std::string path = "/ota/" + std::to_string(moduleType) + "/" + name;
    if (pathOut) *pathOut = path;
    if (fileNameOut) *fileNameOut = name;
    std::lock_guard g(_lock);
    auto it = _files.find(path);
    if (it == _files.end()) {
        std::string bytes = _installer;
        if (bytes.empty()) {
            bytes = "MZ update of module " + std::to_string(moduleType) + " to " + safe;
            bytes.resize(2048, '\0');
        }
        it = _files.emplace(path, ServedBytes{"application/octet-stream", std::move(bytes)}).first;
    }
    return it->second;
}

}  // namespace tavrel::standin
