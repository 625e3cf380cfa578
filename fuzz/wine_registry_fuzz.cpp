#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/wine_registry.h"
#include "platform/path/win_path.h"

using namespace tavrel::platform;
using linuxdev::Hive;
using linuxdev::RegKeyNode;

namespace {

// Every key is reachable by its path, its listed sub-keys are exactly its children in
// Windows order, and nothing is deeper than Windows allows. Returns the keys seen.
std::size_t checkTree(const Hive& hive, const RegKeyNode& node, const std::u16string& path,
                      std::size_t depth) {
    if (depth > linuxdev::kMaxKeyDepth) std::abort();
    if (hive.find(path) != &node) std::abort();
    if (node.subKeys.size() != node.children.size()) std::abort();
    std::size_t seen = 1;
    for (std::size_t i = 0; i < node.subKeys.size(); ++i) {
        const std::u16string& name = node.subKeys[i];
        if (name.empty() || name.find(u'\\') != std::u16string::npos) std::abort();
        if (i > 0 && !winpath::lessNoCase(node.subKeys[i - 1], name)) std::abort();
        const auto it = node.children.find(winpath::folded(name));
        if (it == node.children.end() || it->second->name != name) std::abort();
        seen += checkTree(hive, *it->second, path.empty() ? name : path + u'\\' + name, depth + 1);
    }
    for (const auto& [folded, value] : node.values)
        if (folded != winpath::folded(value.name)) std::abort();
    return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> errors;
    const Hive hive = Hive::parse(text, &errors);
    const RegKeyNode* root = hive.find(u"");
    if (!root) std::abort();
    if (checkTree(hive, *root, u"", 0) != hive.keyCount()) std::abort();
    // Each error names the line it skipped, and the line lies in the text.
    std::size_t lines = 1;
    for (char c : text) lines += c == '\n';
    for (const auto& e : errors) {
        const std::size_t colon = e.find(':');
        if (colon == 0 || colon == std::string::npos) std::abort();
        const unsigned long line = std::strtoul(e.c_str(), nullptr, 10);
        if (line < 1 || line > lines) std::abort();
    }
    return 0;
}
