#include "vesk_ui/automation.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <system_error>

namespace vesk_ui::automation {
namespace {

nlohmann::json node_json(const access::AccessNode& n) {
    nlohmann::json j{{"id", n.id},
                     {"role", n.role},
                     {"label", n.label},
                     {"selected", n.selected},
                     {"rect", {n.bounds.x0, n.bounds.y0, n.bounds.x1, n.bounds.y1}}};
    if (n.value) j["value"] = *n.value;
    if (n.description) j["description"] = *n.description;
    if (!n.children.empty()) {
        auto& kids = j["children"] = nlohmann::json::array();
        for (const auto& c : n.children) kids.push_back(node_json(c));
    }
    return j;
}

}  // namespace

std::string report_json(const widget::Widget& root, const FrameReport& r) {
    nlohmann::json j{{"frame", r.frame},
                     {"painted", r.painted},
                     {"window", {{"width", r.window.w}, {"height", r.window.h}}},
                     {"scale", r.scale},
                     {"title", r.title}};
    auto tree = root.accessibility();
    j["tree"] = tree ? node_json(*tree) : nlohmann::json(nullptr);
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool write_report(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << text << '\n';
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

}  // namespace vesk_ui::automation
