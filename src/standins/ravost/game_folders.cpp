/*
 * Finds a game's install folder from a launcher key by reading launcher data on the machine
 * through the platform seams for files, known folders and the registry. findInstallFolder cuts the
 * id out of the key with gameIdOfKey and dispatches on the platform number: 1 to steamFolder (VDF
 * library and manifest files), 2 to plorixFolder (a registry branch, then JSON game lists), 3 to
 * epicFolder (launcher JSON files). Every read is capped in size, nesting, listing length or
 * sub-key count. Launcher-supplied paths are returned only after isOneFolderName or
 * isPlainAbsolutePath accepts them and they exist as folders. liesUnder separately tests whether a
 * path sits strictly below a parsed folder.
 */
#include "standins/ravost/game_folders.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/path/utf_text.h"
#include "platform/seam/files.h"
#include "platform/seam/folders.h"
#include "platform/seam/registry.h"

namespace tavrel::ravost {

namespace {

namespace wp = platform::winpath;
using platform::utf::fromUtf8;
using platform::utf::toUtf8;

// Limits: files over 4 MiB are not read, VDF nesting past 32 levels fails and deeper JSON values
// are dropped, a listing stops after 1024 entries, and registry enumeration tries at most 1024
// indexes.
constexpr std::int64_t kMaxFileBytes = 4 * 1024 * 1024;
constexpr int kMaxDepth = 32;
constexpr int kMaxListing = 1024;
constexpr std::uint32_t kMaxSubKeys = 1024;

void note(const std::string& text) { std::fprintf(stderr, "ravost: %s\n", text.c_str()); }

// ---- machine access -------------------------------------------------------------------

std::optional<std::string> readFile(const std::u16string& path) {
    auto& files = platform::filesApi();
    // Sharing write access as well lets this open a file that another process holds open for
    // writing.
    const platform::Handle h =
        files.createFileW(path.c_str(), platform::kGENERIC_READ,
                          platform::kFILE_SHARE_READ | platform::kFILE_SHARE_WRITE,
                          platform::kOPEN_EXISTING, platform::kFILE_ATTRIBUTE_NORMAL);
    if (h == platform::kINVALID_FILE_HANDLE) return std::nullopt;
    // Closes the handle on every return path once the open has succeeded.
    struct Closer {
        platform::FilesApi& f;
        platform::Handle h;
        ~Closer() { f.closeHandle(h); }
    } closer{files, h};
    std::int64_t size = 0;
    if (!files.getFileSizeEx(h, &size) || size < 0 || size > kMaxFileBytes) {
        // A failed size query leaves size at 0, so only a real oversize is reported.
        if (size > kMaxFileBytes) note("file too large, not read: " + toUtf8(path));
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(size), '\0');
    std::size_t at = 0;
    // A single read may return fewer bytes than asked; a zero-byte read means the file shrank
    // after the size query, and the resize below keeps only the bytes actually read.
    while (at < out.size()) {
        std::uint32_t got = 0;
        if (!files.readFile(h, out.data() + at, static_cast<std::uint32_t>(out.size() - at), &got))
            return std::nullopt;
        if (got == 0) break;
        at += got;
    }
    out.resize(at);
    // Drops a UTF-8 byte order mark so the parsers see the first key or brace at position 0.
    if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
    return out;
}

// Reads through a native narrow path and asks for one byte more than the cap, so oversize can be
// detected: a file of exactly 4194304 bytes is kept, one of 4194305 bytes gives nullopt.
std::optional<std::string> readNativeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string out;
    out.resize(static_cast<std::size_t>(kMaxFileBytes) + 1);
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<std::size_t>(in.gcount()));
    if (static_cast<std::int64_t>(out.size()) > kMaxFileBytes) return std::nullopt;
    if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
    return out;
}

bool isFolder(const std::u16string& path) {
    const std::uint32_t a = platform::filesApi().getFileAttributesW(path.c_str());
    // A missing path gives the invalid-attributes value and so false.
    return a != platform::kINVALID_FILE_ATTRIBUTES && (a & platform::kFILE_ATTRIBUTE_DIRECTORY);
}

// Names in `folder` ("." and ".." left out), folders or files as asked, at most kMaxListing.
std::vector<std::u16string> listFolder(const std::u16string& folder, bool folders) {
    auto& files = platform::filesApi();
    std::vector<std::u16string> out;
    platform::FindData d;
    const std::u16string pattern = folder + u"\\*";
    const platform::Handle h = files.findFirstFileW(pattern.c_str(), &d);
    if (h == platform::kINVALID_FILE_HANDLE) return out;
    int seen = 0;
    do {
        // Forces a terminator in the last slot so a name filling the buffer cannot run past it.
        d.cFileName[platform::kMAX_PATH - 1] = u'\0';
        const std::u16string name(d.cFileName);
        // In a do-while, continue jumps to the loop condition, so skipped entries still advance
        // the search and count towards the cap.
        if (name == u"." || name == u"..") continue;
        if (((d.dwFileAttributes & platform::kFILE_ATTRIBUTE_DIRECTORY) != 0) == folders)
            out.push_back(name);
    } while (++seen < kMaxListing && files.findNextFileW(h, &d));
    files.findClose(h);
    return out;
}

// Takes the whole buffer when it holds no NUL.
std::u16string textUpToNul(const std::vector<char16_t>& buffer) {
    const auto end = std::find(buffer.begin(), buffer.end(), u'\0');
    return std::u16string(buffer.begin(), end);
}

// A text value of `subKey` (relative to `key`), or "".
std::u16string registryText(platform::HKey key, const std::u16string& subKey,
                            const std::u16string& value) {
    // Room for four times kMAX_PATH characters; bytes carries that size in bytes, as the call
    // expects.
    std::vector<char16_t> buffer(platform::kMAX_PATH * 4, u'\0');
    std::uint32_t bytes = static_cast<std::uint32_t>(buffer.size() * sizeof(char16_t));
    std::uint32_t type = 0;
    // Accepts plain and expandable strings; a missing key or value, another type or a value too
    // large for the buffer all give "". An empty subKey reads the value of `key` itself.
    const std::int32_t rc = platform::registryApi().regGetValueW(
        key, subKey.empty() ? nullptr : subKey.c_str(), value.c_str(),
        platform::kRRF_RT_REG_SZ | platform::kRRF_RT_REG_EXPAND_SZ, &type, buffer.data(), &bytes);
    return rc == platform::kERROR_SUCCESS ? textUpToNul(buffer) : std::u16string();
}

// A negative result from the folder query gives an empty path, which callers treat as not found.
std::u16string knownFolder(std::int32_t csidl) {
    char16_t path[platform::kMAX_PATH] = {};
    if (platform::foldersApi().shGetFolderPathW(0, csidl, 0, platform::kSHGFP_TYPE_CURRENT, path) <
        0)
        return {};
    path[platform::kMAX_PATH - 1] = u'\0';
    return path;
}

// ---- documents ------------------------------------------------------------------------

// A VDF document: blocks of keys with a text or a block each, in file order.
struct VdfMember;
// A node is either text (block false) or a block whose members keep file order, duplicate keys
// included.
struct VdfNode {
    std::string text;
    bool block = false;
    // A vector of a type complete only below: a pair of this very type would need it
    // complete here.
    std::vector<VdfMember> members;

    const VdfNode* find(std::string_view key) const;
};

struct VdfMember {
    std::string first;
    VdfNode second;
};

// Returns the first member whose key matches `key` ignoring case as std::tolower sees it,
// comparing lengths first; nullptr when none matches.
const VdfNode* VdfNode::find(std::string_view key) const {
    for (const auto& [k, v] : members)
        if (k.size() == key.size() &&
            std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return &v;
    return nullptr;
}

// Tokenizer plus recursive descent over a view of the text; the text must outlive the reader.
class VdfReader {
public:
    explicit VdfReader(std::string_view text) : _t(text) {}

    std::optional<VdfNode> document() {
        VdfNode root;
        root.block = true;
        if (!members(root, 0, false)) return std::nullopt;
        return root;
    }

private:
    enum class Kind { text, open, close, end, bad };

    // Skips whitespace and // comments, then returns a brace, a quoted text or a bare word that
    // runs up to whitespace, a brace or a quote. Returns bad only for an unterminated quote; `out`
    // is left unchanged for braces.
    Kind next(std::string& out) {
        for (;;) {
            while (_i < _t.size() && std::isspace(static_cast<unsigned char>(_t[_i]))) ++_i;
            if (_t.substr(_i, 2) == "//") {
                while (_i < _t.size() && _t[_i] != '\n') ++_i;
                continue;
            }
            break;
        }
        if (_i >= _t.size()) return Kind::end;
        const char c = _t[_i];
        if (c == '{') return ++_i, Kind::open;
        if (c == '}') return ++_i, Kind::close;
        out.clear();
        if (c == '"') {
            for (++_i; _i < _t.size() && _t[_i] != '"'; ++_i) {
                char ch = _t[_i];
                // An escaped quote does not end the text: "a\"b" reads as a"b; \n and \t become
                // control characters and any other escaped character is taken as itself.
                if (ch == '\\' && _i + 1 < _t.size()) {
                    const char e = _t[++_i];
                    ch = e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
                out.push_back(ch);
            }
            if (_i >= _t.size()) return Kind::bad;
            ++_i;
            return Kind::text;
        }
        while (_i < _t.size() && !std::isspace(static_cast<unsigned char>(_t[_i])) &&
               _t[_i] != '{' && _t[_i] != '}' && _t[_i] != '"')
            out.push_back(_t[_i++]);
        return Kind::text;
    }

    // Reads key and value pairs until a terminator; `closed` says which one is legal. The top
    // level must end at the end of the text, a block must end at }, so a stray } at the top or a
    // missing } inside a block fails the whole document.
    bool members(VdfNode& into, int depth, bool closed) {
        if (depth > kMaxDepth) return false;
        std::string key, value;
        for (;;) {
            const Kind k = next(key);
            if (k == Kind::end) return !closed;
            if (k == Kind::close) return closed;
            // A key must be text; a brace or an unterminated quote in key position fails.
            if (k != Kind::text) return false;
            const Kind v = next(value);
            if (v == Kind::open) {
                VdfNode child;
                child.block = true;
                if (!members(child, depth + 1, true)) return false;
                into.members.push_back(VdfMember{key, std::move(child)});
            } else if (v == Kind::text) {
                VdfNode child;
                child.text = value;
                into.members.push_back(VdfMember{key, std::move(child)});
            } else {
                return false;
            }
            // The count covers pairs at every depth across the document, not just this block.
            if (++_count > 200000) return false;
        }
    }

    std::string_view _t;
    std::size_t _i = 0;
    int _count = 0;
};

// Without exceptions a syntax error yields a discarded value, mapped here to nullopt.
std::optional<nlohmann::json> parseJson(const std::string& text) {
    // Values deeper than the documents read here ever nest are dropped as they are parsed.
    nlohmann::json::parser_callback_t shallow = [](int depth, nlohmann::json::parse_event_t,
                                                   nlohmann::json&) { return depth <= kMaxDepth; };
    auto doc = nlohmann::json::parse(text, shallow, false);
    if (doc.is_discarded()) return std::nullopt;
    return doc;
}

// Absent, non-string or non-object gives nullopt, and the callers' comparisons of nullopt with an
// id are never equal, so entries lacking the member never match.
std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool allDigits(std::string_view s) {
    // The empty string is rejected; only ASCII 0 to 9 count.
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A folder the launcher named, taken when it exists and is a plain absolute path.
std::optional<std::u16string> existingFullPath(const std::u16string& path) {
    if (!isPlainAbsolutePath(path) || !isFolder(path)) return std::nullopt;
    return path;
}

// ---- the launchers --------------------------------------------------------------------

std::optional<std::u16string> steamFolder(const std::string& appId) {
    // Digits only, since the id is spliced into a manifest file name.
    if (!allDigits(appId)) return std::nullopt;
    const std::u16string steam =
        registryText(platform::kHKEY_CURRENT_USER, u"Software\\Valve\\Steam", u"SteamPath");
    if (steam.empty()) return std::nullopt;
    std::vector<std::u16string> libraries;
    if (const auto text = readFile(steam + u"\\steamapps\\libraryfolders.vdf")) {
        if (const auto doc = VdfReader(*text).document()) {
            // Libraries are the digit-keyed blocks inside each top-level block that carry a
            // non-empty text "path".
            for (const auto& [topKey, top] : doc->members) {
                if (!top.block) continue;
                for (const auto& [key, lib] : top.members) {
                    const VdfNode* path = lib.block ? lib.find("path") : nullptr;
                    if (allDigits(key) && path && !path->block && !path->text.empty())
                        libraries.push_back(fromUtf8(path->text));
                }
            }
        }
    }
    libraries.push_back(steam);  // the Steam folder is a library even without the list
    // Listed libraries are searched first; the first manifest naming an existing folder wins.
    for (const auto& lib : libraries) {
        const auto text = readFile(lib + u"\\steamapps\\appmanifest_" + fromUtf8(appId) + u".acf");
        if (!text) continue;
        const auto doc = VdfReader(*text).document();
        // The manifest's first top-level member must be a block; installdir is looked up inside
        // it.
        if (!doc || doc->members.empty() || !doc->members.front().second.block) continue;
        const VdfNode* dir = doc->members.front().second.find("installdir");
        // isOneFolderName refuses separators and dot-only names, so the result stays directly
        // under steamapps\common.
        if (!dir || dir->block || !isOneFolderName(fromUtf8(dir->text))) continue;
        const std::u16string folder = lib + u"\\steamapps\\common\\" + fromUtf8(dir->text);
        if (isFolder(folder)) return folder;
    }
    return std::nullopt;
}

std::optional<std::u16string> epicFolder(const std::string& artifactId) {
    if (artifactId.empty()) return std::nullopt;
    const std::u16string data = knownFolder(platform::kCSIDL_COMMON_APPDATA);
    if (data.empty()) return std::nullopt;
    // The installation entry names the app; its own location is a fallback.
    std::string appName = artifactId;
    std::optional<std::u16string> listed;
    if (const auto text = readFile(data + u"\\Epic\\UnrealEngineLauncher\\LauncherInstalled.dat"))
        if (const auto doc = parseJson(*text); doc && doc->is_object()) {
            const auto list = doc->find("InstallationList");
            if (list != doc->end() && list->is_array())
                for (const auto& entry : *list)
                    if (textMember(entry, "ArtifactId") == artifactId) {
                        if (auto name = textMember(entry, "AppName")) appName = *name;
                        if (auto at = textMember(entry, "InstallLocation")) listed = fromUtf8(*at);
                        break;
                    }
        }
    const std::u16string manifests = data + u"\\Epic\\EpicGamesLauncher\\Data\\Manifests";
    // Only files are listed, capped at 1024; the first manifest with a matching AppName and an
    // existing plain absolute InstallLocation wins.
    for (const auto& name : listFolder(manifests, false)) {
        const auto text = readFile(manifests + u"\\" + name);
        if (!text) continue;
        const auto doc = parseJson(*text);
        if (!doc || textMember(*doc, "AppName") != appName) continue;
        if (const auto at = textMember(*doc, "InstallLocation"))
            if (auto folder = existingFullPath(fromUtf8(*at))) return folder;
    }
    // The listed location counts only after every manifest has failed, and passes the same checks.
    if (listed) return existingFullPath(*listed);
    return std::nullopt;
}

// Each item with this game_id and a non-empty reg_install names a key under HKCU\SOFTWARE; its
// value reg_location, or InstallPath when that is absent or empty, is read. A folder that fails
// the checks moves on to the next item.
std::optional<std::u16string> plorixFromList(const std::string& text, const std::string& gameId) {
    const auto doc = parseJson(text);
    if (!doc || !doc->is_object()) return std::nullopt;
    const auto data = doc->find("data");
    if (data == doc->end() || !data->is_array()) return std::nullopt;
    for (const auto& item : *data) {
        if (textMember(item, "game_id") != gameId) continue;
        const auto key = textMember(item, "reg_install");
        if (!key || key->empty()) continue;
        const auto location = textMember(item, "reg_location").value_or("");
        const std::u16string folder =
            registryText(platform::kHKEY_CURRENT_USER, u"SOFTWARE\\" + fromUtf8(*key),
                         location.empty() ? u"InstallPath" : fromUtf8(location));
        if (auto found = existingFullPath(folder)) return found;
    }
    return std::nullopt;
}

// Sources in order: the client's registry branch, the per-user application-data lists, then the
// asset lists read through native paths.
std::optional<std::u16string> plorixFolder(const std::string& gameId,
                                           const FolderSources& sources) {
    if (!allDigits(gameId)) return std::nullopt;
    auto& reg = platform::registryApi();
    // The client's own branch: one sub-key per app, its folder named "<name> (<id>)".
    platform::HKey branch = 0;
    if (reg.regOpenKeyExW(platform::kHKEY_CURRENT_USER, u"SOFTWARE\\Vorda", 0, platform::kKEY_READ,
                          &branch) == platform::kERROR_SUCCESS) {
        std::optional<std::u16string> found;
        // For id 123 the mark is "(123)", found anywhere in the folder's last name: "Game (123)"
        // matches, "Game (1234)" does not.
        const std::u16string mark = u"(" + fromUtf8(gameId) + u")";
        for (std::uint32_t i = 0; i < kMaxSubKeys && !found; ++i) {
            std::vector<char16_t> name(platform::kMAX_PATH, u'\0');
            const std::int32_t rc =
                reg.regEnumKeyW(branch, i, name.data(), static_cast<std::uint32_t>(name.size()));
            if (rc == platform::kERROR_NO_MORE_ITEMS) break;
            if (rc != platform::kERROR_SUCCESS) continue;
            const std::u16string folder = registryText(branch, textUpToNul(name), u"InstallPath");
            // With no separator, npos plus one is 0 and the whole value is taken; an empty value
            // gives an empty name.
            const std::u16string last = folder.substr(folder.find_last_of(u"\\/") + 1);
            // existingFullPath may still give nullopt, and then the search goes on.
            if (last.find(mark) != std::u16string::npos) found = existingFullPath(folder);
        }
        // The branch is closed whether or not a folder was found.
        reg.regCloseKey(branch);
        if (found) return found;
    }
    // The game lists: those under the application-data folder (one per application that
    // keeps one, "<brand>\<product>\plorix_list.json"), then the application's own asset.
    const std::u16string roaming = knownFolder(platform::kCSIDL_APPDATA);
    // Each listing level is capped at 1024, so at most 1024 brands and 1024 products under each
    // are read.
    if (!roaming.empty())
        for (const auto& brand : listFolder(roaming, true))
            for (const auto& product : listFolder(roaming + u"\\" + brand, true))
                if (const auto text =
                        readFile(roaming + u"\\" + brand + u"\\" + product + u"\\plorix_list.json"))
                    if (auto found = plorixFromList(*text, gameId)) return found;
    for (const auto& asset : sources.plorixAssetLists)
        if (const auto text = readNativeFile(asset))
            if (auto found = plorixFromList(*text, gameId)) return found;
    return std::nullopt;
}

// True for the empty string too; callers check emptiness before this.
bool isDotsOnly(std::u16string_view s) {
    return std::all_of(s.begin(), s.end(), [](char16_t c) { return c == u'.' || c == u' '; });
}

// Control characters, DEL, the reserved punctuation and both separators.
bool hasRefusedCharacter(std::u16string_view s) {
    return std::any_of(s.begin(), s.end(), [](char16_t c) {
        return c < 0x20 || c == 0x7F || c == u'<' || c == u'>' || c == u':' || c == u'"' ||
               c == u'|' || c == u'?' || c == u'*' || c == u'/' || c == u'\\';
    });
}

}  // namespace

// Refuses "", ".", "..", "...", " " and any name holding a separator or reserved character.
bool isOneFolderName(std::u16string_view name) {
    return !name.empty() && !isDotsOnly(name) && !hasRefusedCharacter(name);
}

// Needs a drive letter, a colon and a separator, then checks each segment: "C:\Games\..\x" fails
// at "..". Empty segments from doubled or trailing separators pass, so "C:\" is accepted.
bool isPlainAbsolutePath(std::u16string_view path) {
    if (path.size() < 3) return false;
    const char16_t d = path[0];
    if (!((d >= u'A' && d <= u'Z') || (d >= u'a' && d <= u'z')) || path[1] != u':' ||
        (path[2] != u'\\' && path[2] != u'/'))
        return false;
    std::size_t start = 3;
    // The final segment ends at size, which sets start to size plus one and ends the loop.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos) end = path.size();
        const auto segment = path.substr(start, end - start);
        if (!segment.empty() && (isDotsOnly(segment) || hasRefusedCharacter(segment))) return false;
        start = end + 1;
    }
    return true;
}

// With platform 1 to 3 and the matching prefix, the prefix is cut: (1, "steam_440") gives "440".
// Otherwise everything after the first underscore is kept: (2, "steam_7") gives "7", and a key
// without one gives "".
std::string gameIdOfKey(std::int64_t platform, const std::string& key) {
    const char* prefix = platform == 1 ? "steam_" : platform == 2 ? "plorix_" : "epic_";
    if (platform >= 1 && platform <= 3 && key.starts_with(prefix))
        return key.substr(std::char_traits<char>::length(prefix));
    const auto cut = key.find('_');
    return cut == std::string::npos ? std::string() : key.substr(cut + 1);
}

std::optional<std::u16string> findInstallFolder(std::int64_t platform, const std::string& key,
                                                const FolderSources& sources) {
    const std::string id = gameIdOfKey(platform, key);
    // An empty id fails inside each lookup; any other platform number gives nullopt.
    switch (platform) {
    case 1:
        return steamFolder(id);
    case 2:
        return plorixFolder(id, sources);
    case 3:
        return epicFolder(id);
    default:
        return std::nullopt;
    }
}

// The path must parse, be on the same drive and have strictly more names than the folder, the
// folder's names matching as a case-insensitive prefix; the folder itself is not under itself.
bool liesUnder(std::u16string_view path, const wp::ParsedPath& folder) {
    const auto parsed = wp::parse(path);
    if (!parsed.path || parsed.path->drive != folder.drive) return false;
    const auto& names = parsed.path->names;
    if (names.size() <= folder.names.size()) return false;
    for (std::size_t i = 0; i < folder.names.size(); ++i)
        if (!wp::equalsNoCase(names[i], folder.names[i])) return false;
    return true;
}

}  // namespace tavrel::ravost
