/*
 * Builds a fixed in-memory repository snapshot without touching disk. It holds three staged, three
 * unstaged and two untracked changes, each with a parsed diff, plus an eight-commit history
 * containing one merge, and lists of branches, tags, stashes and remotes. Each patch text is
 * assembled once into a function-local static by `patch_text`, parsed through `sample_file_diff`,
 * and stored in a `DiffMap`. Staged entries are keyed by `staged_diff_key`; unstaged and untracked
 * entries are keyed by `worktree_diff_key`. The history runs through `assign_history_lanes`. Its
 * graph is returned alongside the snapshot, and its width is copied onto the snapshot.
 */
#include "app/sample_repository.hpp"

#include "git/history_lanes.hpp"

#include <initializer_list>
#include <string>

namespace tarvel {

namespace {

// Author addresses reused across the sample commits; the first one is also the snapshot's user
// email.
constexpr std::string_view oswin_email = "oswin@renderer.example";
constexpr std::string_view dana_email = "dana.kowal@renderer.example";
constexpr std::string_view lena_email = "lena.v@renderer.example";

// Lines joined by line feeds, none after the last: the shape of a patch as the loader hands it over.
std::string patch_text(std::initializer_list<std::string_view> lines) {
    // {"a", "b"} gives "a\nb". Because the separator depends on `text` already being non-empty, an
    // empty first element adds nothing, and an empty list gives "".
    std::string text;
    for (std::string_view line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// A modification with two hunks, context lines and one line removed and re-added unchanged, built
// on first call and kept for the program's lifetime.
const std::string& scene_patch() {
    static const std::string text = patch_text({
        "diff --git a/src/render/scene.cc b/src/render/scene.cc",
        "index 4f2a1b0..9c3d2e1 100644",
        "--- a/src/render/scene.cc",
        "+++ b/src/render/scene.cc",
        "@@ -12,9 +12,11 @@ class Scene {",
        "   // Drops everything recorded for the previous frame.",
        "   void reset() {",
        "     encoder_.reset();",
        "-    layers_.clear();",
        "+    layers_.clear();",
        "+    bind_cache_.invalidate();",
        "   }",
        "",
        "-  void push_layer(Layer layer) {",
        "+  void push_layer(Layer layer, float alpha) {",
        "     layers_.push_back(std::move(layer));",
        "   }",
        "@@ -48,6 +50,12 @@ class Scene {",
        "     for (const Layer& layer : layers_) {",
        "       encoder_.encode(layer);",
        "     }",
        "+    // Flush the compute blur pass before presenting.",
        "+    if (needs_blur_) {",
        "+      blur_.dispatch(encoder_, blur_params_);",
        "+      needs_blur_ = false;",
        "+    }",
        "     encoder_.finish();",
        "   }",
        " };",
    });
    return text;
}

// A new file: the old side is /dev/null and the only hunk starts at -0,0 with every line added.
const std::string& pipeline_patch() {
    static const std::string text = patch_text({
        "diff --git a/src/render/pipeline.cc b/src/render/pipeline.cc",
        "new file mode 100644",
        "index 0000000..a1b2c3d",
        "--- /dev/null",
        "+++ b/src/render/pipeline.cc",
        "@@ -0,0 +1,20 @@",
        "+// A reusable render pipeline with a bind-group cache.",
        "+#include <unordered_map>",
        "+",
        "+class Pipeline {",
        "+ private:",
        "+  quarn::RenderPipeline pipeline_;",
        "+  std::unordered_map<std::uint64_t, BindGroup> cache_;",
        "+",
        "+ public:",
        "+  Pipeline(Device& device, const Shader& shader)",
        "+      : pipeline_(device.create_render_pipeline(shader)), cache_() {}",
        "+",
        "+  const BindGroup& bind(std::uint64_t key) {",
        "+    auto found = cache_.find(key);",
        "+    if (found == cache_.end()) {",
        "+      found = cache_.emplace(key, pipeline_.create_bind_group(key)).first;",
        "+    }",
        "+    return found->second;",
        "+  }",
        "+};",
    });
    return text;
}

// A rename: the header's two paths differ, and similarity and rename lines come before the index
// line. The parser gets only the new path, so the old path is set on the `FileDiff` separately
// below.
const std::string& device_patch() {
    static const std::string text = patch_text({
        "diff --git a/src/gpu/adapter.cc b/src/gpu/device.cc",
        "similarity index 92%",
        "rename from src/gpu/adapter.cc",
        "rename to src/gpu/device.cc",
        "index 1122334..5566778 100644",
        "--- a/src/gpu/adapter.cc",
        "+++ b/src/gpu/device.cc",
        "@@ -1,6 +1,6 @@",
        "-// Adapter selection.",
        "+// Device and adapter selection.",
        " #include \"gpu/adapter.h\"",
        "",
        "-struct AdapterPick {",
        "+struct DevicePick {",
        "   Adapter adapter;",
        " };",
    });
    return text;
}

// A single-hunk modification replacing two lines with four, in a file with no directory beyond
// src/.
const std::string& app_patch() {
    static const std::string text = patch_text({
        "diff --git a/src/app.cc b/src/app.cc",
        "index aabbccd..ddeeff0 100644",
        "--- a/src/app.cc",
        "+++ b/src/app.cc",
        "@@ -30,10 +30,11 @@ class App {",
        "   void redraw() {",
        "     Scene scene;",
        "-    root_.draw(scene);",
        "-    surface_.present(scene);",
        "+    root_.draw(scene, theme());",
        "+    Frame frame = surface_.acquire_frame();",
        "+    renderer_.render(scene, frame);",
        "+    frame.present();",
        "   }",
        "",
        "   const Theme& theme() const {",
        "-    return theme_;",
        "+    return themes_.active();",
        "   }",
        " };",
    });
    return text;
}

// A change to a non-source manifest, whose hunk header carries trailing context text after the
// closing @@.
const std::string& manifest_patch() {
    static const std::string text = patch_text({
        "diff --git a/project.toml b/project.toml",
        "index 7788990..0011223 100644",
        "--- a/project.toml",
        "+++ b/project.toml",
        "@@ -8,7 +8,8 @@ version = \"0.4.0\"",
        " [dependencies]",
        " quarn = \"0.3\"",
        "-lumet = \"0.8\"",
        "+lumet = \"0.9\"",
        "+bytemuck = \"1.14\"",
        " log = \"0.4\"",
    });
    return text;
}

// A deletion: the new side is /dev/null and the hunk ends at +0,0 with every line removed.
const std::string& blit_patch() {
    static const std::string text = patch_text({
        "diff --git a/src/legacy/blit.cc b/src/legacy/blit.cc",
        "deleted file mode 100644",
        "index 9988776..0000000",
        "--- a/src/legacy/blit.cc",
        "+++ /dev/null",
        "@@ -1,8 +0,0 @@",
        "-// Legacy fixed-function blit path, superseded by the compute blur.",
        "-void blit(Queue& queue, const Texture& source, Texture& target) {",
        "-  CommandEncoder encoder = queue.device().create_encoder();",
        "-  encoder.copy_texture_to_texture(source, target, source.size());",
        "-  queue.submit(encoder.finish());",
        "-}",
    });
    return text;
}

// A new markdown file, for a diff whose extension has no source-code meaning.
const std::string& docs_patch() {
    static const std::string text = patch_text({
        "diff --git a/docs/rendering.md b/docs/rendering.md",
        "new file mode 100644",
        "index 0000000..1234567",
        "--- /dev/null",
        "+++ b/docs/rendering.md",
        "@@ -0,0 +1,12 @@",
        "+# Rendering pipeline",
        "+",
        "+The renderer encodes a scene once per frame and hands it to lumet.",
        "+",
        "+## Passes",
        "+",
        "+1. Layer composition",
        "+2. Compute blur (optional)",
        "+3. Present",
        "+",
        "+See src/render/pipeline.cc for the bind-group cache.",
    });
    return text;
}

// A new shader file, so the diff parser receives yet another extension through `file_extension`.
const std::string& shader_patch() {
    static const std::string text = patch_text({
        "diff --git a/src/render/shaders/blur.wgsl b/src/render/shaders/blur.wgsl",
        "new file mode 100644",
        "index 0000000..89abcde",
        "--- /dev/null",
        "+++ b/src/render/shaders/blur.wgsl",
        "@@ -0,0 +1,10 @@",
        "+@group(0) @binding(0) var source: texture_2d<f32>;",
        "+@group(0) @binding(1) var destination: texture_storage_2d<rgba8unorm, write>;",
        "+",
        "+@compute @workgroup_size(8, 8)",
        "+fn main(@builtin(global_invocation_id) id: vec3<u32>) {",
        "+  let coord = vec2<i32>(id.xy);",
        "+  let texel = textureLoad(source, coord, 0);",
        "+  textureStore(destination, coord, texel);",
        "+}",
    });
    return text;
}

CommitRecord sample_commit(std::string_view id, std::string_view summary, std::string_view body,
                           std::string_view author, std::string_view email, std::string_view relative_time,
                           std::int64_t time, std::vector<std::string> parents, std::vector<RefLabel> refs,
                           std::uint64_t lane) {
    // String views are copied into the record's strings; the parent and ref vectors are moved in.
    CommitRecord commit;
    commit.id = id;
    commit.summary = summary;
    commit.body = body;
    commit.author_name = author;
    commit.author_email = email;
    commit.relative_time = relative_time;
    commit.parents = std::move(parents);
    commit.refs = std::move(refs);
    commit.time = time;
    commit.lane = lane;
    return commit;
}

// Commits are pushed newest first, with times decreasing down the list. Lane 0 carries the main
// line and lane 1 the feature commits.
std::vector<CommitRecord> sample_history() {
    std::vector<CommitRecord> history;
    // The merge commit's first parent continues lane 0, and its second parent is the feature tip
    // on lane 1.
    history.push_back(sample_commit(
        "a1b2c3d", "Merge branch 'feature/quarn-pipeline'",
        "Bring the new quarn render pipeline onto main.\n\nReplaces the legacy blit path with a compute-driven\n"
        "blur and a reusable bind-group cache.",
        "Oswin", oswin_email, "2 hr ago", 1719750000, {"b2c3d4e", "9f8e7d6"},
        {{"HEAD", RefKind::Head}, {"main", RefKind::Branch}}, 0));
    // Only the merge commit lists changed files, and it lists one.
    history.front().files.push_back(
        sample_change("src/render/pipeline.cc", ChangeArea::Staged, ChangeKind::Added, 58, 0));
    history.push_back(sample_commit("9f8e7d6", "Add compute blur pass",
                                    "Implements a separable gaussian blur in WGSL driven\nfrom a compute pipeline.",
                                    "Dana Kowal", dana_email, "5 hr ago", 1719739000, {"3a2b1c0"},
                                    {{"feature/quarn-pipeline", RefKind::Branch}}, 1));
    history.push_back(sample_commit("b2c3d4e", "Cache bind groups per material", "", "Oswin", oswin_email, "yesterday",
                                    1719660000, {"7d6e5f4"}, {}, 0));
    // This feature commit forks from a lane-0 commit, so the graph shows a branch point as well as
    // the merge.
    history.push_back(sample_commit("3a2b1c0", "Sketch the pipeline builder", "", "Dana Kowal", dana_email, "yesterday",
                                    1719655000, {"7d6e5f4"}, {{"origin/feature/quarn-pipeline", RefKind::RemoteBranch}},
                                    1));
    history.push_back(sample_commit(
        "7d6e5f4", "Release 0.4.0 — lumet migration", "Cuts over scene encoding to lumet 0.9.", "Oswin", oswin_email,
        "2 days ago", 1719570000, {"5c4b3a2"}, {{"origin/main", RefKind::RemoteBranch}, {"v0.4.0", RefKind::Tag}}, 0));
    history.push_back(sample_commit("5c4b3a2", "Fix scene memory leak on resize",
                                    "The encoded scene wasn't reset between frames when the\nsurface was reconfigured.",
                                    "Lena V.", lena_email, "3 days ago", 1719480000, {"2c3d4e5"},
                                    {{"fix/scene-leak", RefKind::Branch}}, 0));
    history.push_back(sample_commit("2c3d4e5", "Hotfix: text shaping advance", "", "Lena V.", lena_email, "4 days ago",
                                    1719400000, {"8a9b0c1"}, {{"v0.3.2", RefKind::Tag}}, 0));
    // The root commit has no parents and ends the history.
    history.push_back(sample_commit("8a9b0c1", "Initial renderer skeleton",
                                    "First commit. Window, surface, clear color.", "Oswin", oswin_email, "1 week ago",
                                    1719000000, {}, {{"v0.3.0", RefKind::Tag}}, 0));
    return history;
}

}  // namespace

ChangeEntry sample_change(std::string_view path, ChangeArea area, ChangeKind kind, std::uint32_t additions,
                          std::uint32_t deletions) {
    ChangeEntry entry;
    entry.path = path;
    entry.area = area;
    entry.kind = kind;
    entry.additions = additions;
    entry.deletions = deletions;
    return entry;
}

FileDiff sample_file_diff(std::string_view path, std::string_view patch) {
    // The extension is taken from the path, so the parser sees the same file type the path
    // suggests.
    return parse_unified_diff(path, file_extension(path), patch);
}

// The flag is true for the index side and false for the working tree; untracked files use the
// working-tree key too.
DiffKey staged_diff_key(std::string_view path) { return DiffKey{std::string(path), true}; }
DiffKey worktree_diff_key(std::string_view path) { return DiffKey{std::string(path), false}; }

LoadedSnapshot build_sample_repository() {
    RepoSnapshot snapshot;

    snapshot.staged.push_back(sample_change("src/render/scene.cc", ChangeArea::Staged, ChangeKind::Modified, 24, 6));
    snapshot.staged.push_back(sample_change("src/render/pipeline.cc", ChangeArea::Staged, ChangeKind::Added, 58, 0));
    // Renamed entries carry their old path on the entry itself, besides the diff's
    // `previous_path`.
    ChangeEntry renamed = sample_change("src/gpu/device.cc", ChangeArea::Staged, ChangeKind::Renamed, 3, 3);
    renamed.old_path = "src/gpu/adapter.cc";
    snapshot.staged.push_back(std::move(renamed));
    snapshot.unstaged.push_back(sample_change("src/app.cc", ChangeArea::Unstaged, ChangeKind::Modified, 11, 4));
    snapshot.unstaged.push_back(sample_change("project.toml", ChangeArea::Unstaged, ChangeKind::Modified, 2, 1));
    snapshot.unstaged.push_back(sample_change("src/legacy/blit.cc", ChangeArea::Unstaged, ChangeKind::Deleted, 0, 41));
    snapshot.untracked.push_back(
        sample_change("docs/rendering.md", ChangeArea::Untracked, ChangeKind::Untracked, 92, 0));
    snapshot.untracked.push_back(
        sample_change("src/render/shaders/blur.wgsl", ChangeArea::Untracked, ChangeKind::Untracked, 37, 0));

    DiffMap diff_map;
    diff_map.emplace(staged_diff_key("src/render/scene.cc"), sample_file_diff("src/render/scene.cc", scene_patch()));
    diff_map.emplace(staged_diff_key("src/render/pipeline.cc"),
                     sample_file_diff("src/render/pipeline.cc", pipeline_patch()));
    FileDiff device = sample_file_diff("src/gpu/device.cc", device_patch());
    // Set after parsing because the parser is given only the new path.
    device.previous_path = "src/gpu/adapter.cc";
    diff_map.emplace(staged_diff_key("src/gpu/device.cc"), std::move(device));
    diff_map.emplace(worktree_diff_key("src/app.cc"), sample_file_diff("src/app.cc", app_patch()));
    diff_map.emplace(worktree_diff_key("project.toml"), sample_file_diff("project.toml", manifest_patch()));
    diff_map.emplace(worktree_diff_key("src/legacy/blit.cc"), sample_file_diff("src/legacy/blit.cc", blit_patch()));
    diff_map.emplace(worktree_diff_key("docs/rendering.md"), sample_file_diff("docs/rendering.md", docs_patch()));
    diff_map.emplace(worktree_diff_key("src/render/shaders/blur.wgsl"),
                     sample_file_diff("src/render/shaders/blur.wgsl", shader_patch()));

    snapshot.history = sample_history();
    // The graph is computed from the finished history, so every commit must be in place before
    // this call.
    HistoryGraph graph = assign_history_lanes(snapshot.history);

    // The last field is set only for the two origin/ entries, and only main has the field before
    // it set. `branch_resource` therefore gives main no actions and gives the remote entries
    // checkout only.
    snapshot.branches = {
        {"main", "a1b2c3d", "origin/main", 2, 0, true, false},
        {"feature/quarn-pipeline", "9f8e7d6", "origin/feature/quarn-pipeline", 4, 1, false, false},
        {"fix/scene-leak", "5c4b3a2", std::nullopt, 1, 0, false, false},
        {"origin/main", "7d6e5f4", std::nullopt, 0, 0, false, true},
        {"origin/feature/quarn-pipeline", "3a2b1c0", std::nullopt, 0, 0, false, true},
    };
    snapshot.tags = {
        {"v0.4.0", "7d6e5f4", "Release 0.4.0 — lumet migration"},
        {"v0.3.2", "2c3d4e5", "Hotfix: text shaping"},
        {"v0.3.0", "8a9b0c1", std::nullopt},
    };
    snapshot.stashes = {
        {"WIP on main: experiment with msaa", "main", 0},
        {"WIP on feature/quarn-pipeline: bind group cache", "feature/quarn-pipeline", 1},
    };
    snapshot.remotes = {
        {"origin", "git@git.renderer.example:oswin/renderer.git"},
        {"upstream", "https://git.lumet.example/lumet/lumet.git"},
    };

    snapshot.name = "renderer";
    snapshot.head = "main";
    // A non-empty path makes `repository_resource` key the repository id on the path rather than
    // on the name.
    snapshot.path = "/var/workspace/renderer";
    snapshot.user_name = "Oswin";
    snapshot.user_email = oswin_email;
    snapshot.graph_width = graph.width;
    // The snapshot, diff map and lane graph are moved out together as one `LoadedSnapshot`.
    return {std::move(snapshot), std::move(diff_map), std::move(graph)};
}

}  // namespace tarvel
