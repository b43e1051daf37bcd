#include "git/work_tree_split.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_set>

namespace tarvel {

namespace {

struct SplitItem {
    std::string path;
    std::size_t weight;
};

struct Child {
    std::size_t weight = 0;
    bool tracked_folder = false;  // the index has entries below it
    std::size_t first = 0;        // those entries, as a range of the sorted index paths
    std::size_t last = 0;
};

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool is_real_folder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool holds_repository(const std::string& folder) {
    struct stat info {};
    return ::lstat((folder + "/.git").c_str(), &info) == 0;
}

class Splitter {
public:
    Splitter(std::vector<std::string_view> paths, std::string work_tree, std::size_t min_entries)
        : paths_(std::move(paths)), work_tree_(std::move(work_tree)), min_entries_(min_entries) {}

    std::vector<SplitItem> items() {
        split("", 0, paths_.size());
        return std::move(items_);
    }

private:
    // `prefix` is "" for the root, else a folder path with its trailing "/".
    void split(const std::string& prefix, std::size_t first, std::size_t last) {
        std::map<std::string, Child> children;
        for (std::size_t i = first; i < last;) {
            const std::string_view rest = paths_[i].substr(prefix.size());
            const std::size_t slash = rest.find('/');
            if (slash == std::string_view::npos) {
                ++children[std::string(rest)].weight;  // conflict stages count once each
                ++i;
                continue;
            }
            // Paths below one folder are contiguous in the index's byte order.
            const std::string below = prefix + std::string(rest.substr(0, slash + 1));
            std::size_t j = i;
            while (j < last && paths_[j].starts_with(below)) ++j;
            Child& child = children[std::string(rest.substr(0, slash))];
            child.weight += j - i;
            child.tracked_folder = true;
            child.first = i;
            child.last = j;
            i = j;
        }
        // Untracked names count too: a group must cover them.
        const std::string folder = work_tree_ + prefix;
        if (DirHandle dir(::opendir(folder.c_str())); dir) {
            while (const dirent* entry = ::readdir(dir.get())) {
                const std::string_view name = entry->d_name;
                if (name == "." || name == ".." || (prefix.empty() && name == ".git")) continue;
                Child& child = children[std::string(name)];
                child.weight = std::max<std::size_t>(child.weight, 1);
            }
        }
        for (auto& [name, child] : children) {
            std::string path = prefix + name;
            const std::string on_disk = work_tree_ + path;
            if (child.tracked_folder && child.weight > min_entries_ && is_real_folder(on_disk) &&
                !holds_repository(on_disk)) {
                split(path + "/", child.first, child.last);
            } else {
                items_.push_back({std::move(path), child.weight});
            }
        }
    }

    std::vector<std::string_view> paths_;
    std::string work_tree_;  // with its trailing "/"
    std::size_t min_entries_;
    std::vector<SplitItem> items_;
};

// libgit2 walks the index and a sorted path list side by side, and loses the place of a folder
// "x" when the list also holds "x-y" or "x.y": both sort between "x" and "x/", and the folder's
// entries, which come after them, then go unmatched (libgit2 1.5). Such a pair is kept apart:
// whether `path` extends a path of `group` with a byte that sorts before '/'.
bool follows_its_prefix(std::string_view path, const std::unordered_set<std::string_view>& group) {
    for (std::size_t end = 1; end < path.size(); ++end)
        if (static_cast<unsigned char>(path[end]) < '/' && group.contains(path.substr(0, end))) return true;
    return false;
}

}  // namespace

std::vector<std::vector<std::string>> split_work_tree(git_index* index, const std::filesystem::path& work_tree,
                                                      std::size_t groups, std::size_t min_entries) {
    const std::size_t count = git_index_entrycount(index);
    if (groups < 2 || count <= min_entries) return {};
    std::vector<std::string_view> paths;
    paths.reserve(count);
    for (std::size_t i = 0; i < count; ++i) paths.emplace_back(git_index_get_byindex(index, i)->path);
    // The ranges above need byte order; a case-folding index is compared whole instead.
    if (!std::is_sorted(paths.begin(), paths.end())) return {};
    std::string root = work_tree.string();
    if (root.empty() || root.back() != '/') root += '/';

    std::vector<SplitItem> items = Splitter(std::move(paths), std::move(root), min_entries).items();
    std::size_t total = 0;
    for (const SplitItem& item : items) total += item.weight;
    const std::size_t share = (total + groups - 1) / groups;
    std::vector<std::vector<std::string>> result(1);
    std::unordered_set<std::string_view> in_group;  // views of `items`, which stays in place
    std::size_t filled = 0;
    for (const SplitItem& item : items) {
        if ((filled >= share && result.size() < groups) || follows_its_prefix(item.path, in_group)) {
            result.emplace_back();
            in_group.clear();
            filled = 0;
        }
        result.back().push_back(item.path);
        in_group.insert(item.path);
        filled += item.weight;
    }
    if (result.size() < 2) return {};
    return result;
}

}  // namespace tarvel
