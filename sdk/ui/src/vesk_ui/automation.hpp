#pragma once
// The frame report window tests read: the accessibility tree and a frame counter, written
// after every frame to the file named by VESK_AUTOMATION_DUMP.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "vesk_ui/widget.hpp"

namespace vesk_ui::automation {

struct FrameReport {
    std::uint64_t frame = 0;
    Size window;  // logical
    double scale = 1;
    std::string title;
    std::uint64_t painted = 0;  // frames that changed pixels on screen (a frame like the last draws none)
};

std::string report_json(const widget::Widget& root, const FrameReport& report);
// Writes through a temporary file and a rename, so a reader never sees half a report.
bool write_report(const std::filesystem::path& path, const std::string& text);

}  // namespace vesk_ui::automation
