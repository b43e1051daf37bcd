// The screenshot scenes rendered whole and compared with their golden images, with a small
// tolerance for rasteriser differences between machines. scripts/update-goldens writes them anew.
#include "support/app_fixture.hpp"
#include "support/temp_repo.hpp"
#include "ui/launch_callbacks.hpp"

#include <app_state/state.hpp>
#include <vesk_ui/harness.hpp>

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace tarvel {
namespace {

namespace fs = std::filesystem;

constexpr int width = 1280, height = 800;
// A pixel counts as different when a channel is off by more than this; a scene fails when
// more than this share of its pixels differ.
constexpr int channel_tolerance = 8;
constexpr double pixel_share = 0.005;

const fs::path golden_dir = fs::path(TARVEL_TEST_SOURCE_DIR) / "images";

bool updating() {
    const char* update = std::getenv("TARVEL_UPDATE_GOLDENS");
    return update && *update && std::string(update) != "0";
}

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

Surface load_png(const fs::path& path) {
    Surface surface(cairo_image_surface_create_from_png(path.c_str()), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) surface.reset();
    return surface;
}

struct Difference {
    long pixels = 0;
    long total = 0;
};

// Counts the pixels where a channel differs by more than the tolerance, and marks them in red
// on a copy of the golden image for a person to look at.
Difference compare(cairo_surface_t* golden, cairo_surface_t* actual, const fs::path& marked) {
    cairo_surface_flush(golden);
    cairo_surface_flush(actual);
    const int w = cairo_image_surface_get_width(golden), h = cairo_image_surface_get_height(golden);
    Difference d{0, static_cast<long>(w) * h};
    Surface mark(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), &cairo_surface_destroy);
    auto* out = cairo_image_surface_get_data(mark.get());
    const auto* a = cairo_image_surface_get_data(golden);
    const auto* b = cairo_image_surface_get_data(actual);
    const int sa = cairo_image_surface_get_stride(golden), sb = cairo_image_surface_get_stride(actual),
              so = cairo_image_surface_get_stride(mark.get());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const auto pa = *reinterpret_cast<const std::uint32_t*>(a + y * sa + 4 * x);
            const auto pb = *reinterpret_cast<const std::uint32_t*>(b + y * sb + 4 * x);
            bool off = false;
            for (int shift : {0, 8, 16, 24})
                off |= std::abs(int((pa >> shift) & 0xFF) - int((pb >> shift) & 0xFF)) > channel_tolerance;
            d.pixels += off;
            *reinterpret_cast<std::uint32_t*>(out + y * so + 4 * x) =
                off ? 0xFFFF0000u : (pa & 0x00FFFFFFu) | 0x40000000u;
        }
    }
    cairo_surface_mark_dirty(mark.get());
    cairo_surface_write_to_png(mark.get(), marked.c_str());
    return d;
}

class Golden : public ::testing::TestWithParam<const char*> {};

TEST_P(Golden, SceneMatchesItsImage) {
    const std::string scene = GetParam();
    const auto env = testing::ScopedEnv{{"TARVEL_SAMPLE", "1"},
                                       {"TARVEL_REPO", std::nullopt},
                                       {"TARVEL_SCREEN", std::nullopt},
                                       {"TARVEL_SPLIT", std::nullopt},
                                       {"TARVEL_FLAP_OPEN", std::nullopt}};
    auto harness = vesk_ui::harness::FrameHarness::new_with_theme(app_state::State::in_memory(), app_for_scene(scene),
                                                                  width, height, vesk_ui::theme::Theme::light());
    const fs::path golden = golden_dir / (scene + ".png");
    if (updating()) {
        ASSERT_TRUE(harness.render_png(golden)) << golden;
        return;
    }
    // A folder of this run's own, since other runs may render the same scene at the same time.
    testing::TempDir out;
    const fs::path actual = out.path() / (scene + ".png");
    ASSERT_TRUE(harness.render_png(actual));
    const Surface want = load_png(golden), got = load_png(actual);
    ASSERT_TRUE(want) << "no golden image " << golden << "; run scripts/update-goldens";
    ASSERT_TRUE(got);
    ASSERT_EQ(cairo_image_surface_get_width(want.get()), cairo_image_surface_get_width(got.get()));
    ASSERT_EQ(cairo_image_surface_get_height(want.get()), cairo_image_surface_get_height(got.get()));
    const fs::path marked = out.path() / (scene + ".diff.png");
    const Difference d = compare(want.get(), got.get(), marked);
    EXPECT_LE(static_cast<double>(d.pixels), pixel_share * static_cast<double>(d.total))
        << d.pixels << " pixels differ; rendered " << actual << ", differences marked in " << marked;
    if (d.pixels > pixel_share * static_cast<double>(d.total)) out.keep();
}

INSTANTIATE_TEST_SUITE_P(Scenes, Golden,
                         ::testing::Values("changes", "split", "history", "branches", "commit", "discard", "empty"));

}  // namespace
}  // namespace tarvel
