#include "git/working_tree_encoding.hpp"

#include "git/filter_driver.hpp"

#include <git2.h>
#include <git2/sys/filter.h>

#include <fmt/format.h>

#include <iconv.h>
#include <strings.h>

#include <cerrno>
#include <optional>

namespace tarvel {

namespace {

thread_local int strict_depth = 0;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ::strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// git's comparison of two UTF encoding names: "UTF-16LE", "utf16le" and "UTF16-LE"... differ only in
// case and the dash after "UTF".
bool same_utf_encoding(std::string_view a, std::string_view b) {
    if (!starts_with_ignoring_case(a, "utf") || !starts_with_ignoring_case(b, "utf")) return false;
    a.remove_prefix(3);
    b.remove_prefix(3);
    if (a.starts_with('-')) a.remove_prefix(1);
    if (b.starts_with('-')) b.remove_prefix(1);
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool is_utf8_name(std::string_view name) {
    return (name.size() == 5 && ::strncasecmp(name.data(), "utf-8", 5) == 0) ||
           (name.size() == 4 && ::strncasecmp(name.data(), "utf8", 4) == 0);
}

constexpr std::string_view utf16_be_bom{"\xFE\xFF", 2};
constexpr std::string_view utf16_le_bom{"\xFF\xFE", 2};
constexpr std::string_view utf32_be_bom{"\0\0\xFE\xFF", 4};
constexpr std::string_view utf32_le_bom{"\xFF\xFE\0\0", 4};

bool has_prohibited_bom(std::string_view encoding, std::string_view data) {
    if (same_utf_encoding("UTF-16BE", encoding) || same_utf_encoding("UTF-16LE", encoding))
        return data.starts_with(utf16_be_bom) || data.starts_with(utf16_le_bom);
    if (same_utf_encoding("UTF-32BE", encoding) || same_utf_encoding("UTF-32LE", encoding))
        return data.starts_with(utf32_be_bom) || data.starts_with(utf32_le_bom);
    return false;
}

bool misses_required_bom(std::string_view encoding, std::string_view data) {
    if (same_utf_encoding(encoding, "UTF-16"))
        return !data.starts_with(utf16_be_bom) && !data.starts_with(utf16_le_bom);
    if (same_utf_encoding(encoding, "UTF-32"))
        return !data.starts_with(utf32_be_bom) && !data.starts_with(utf32_le_bom);
    return false;
}

// The whole of `input` through iconv; nothing when iconv does not know an encoding or the bytes
// are not valid in `from`.
std::optional<std::string> reencode(std::string_view input, const std::string& to, const std::string& from) {
    iconv_t conversion = ::iconv_open(to.c_str(), from.c_str());
    if (conversion == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string output(input.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    std::size_t done = 0;
    bool failed = false;
    for (bool flushing = false;;) {
        char* out = output.data() + done;
        std::size_t out_left = output.size() - done;
        const std::size_t rc = flushing ? ::iconv(conversion, nullptr, nullptr, &out, &out_left)
                                        : ::iconv(conversion, &in, &in_left, &out, &out_left);
        done = output.size() - out_left;
        if (rc == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG) {
                output.resize(output.size() * 2);
                continue;
            }
            failed = true;
            break;
        }
        if (flushing) break;
        flushing = true;
    }
    ::iconv_close(conversion);
    if (failed) return std::nullopt;
    output.resize(done);
    return output;
}

}  // namespace

StrictEncoding::StrictEncoding() { ++strict_depth; }

StrictEncoding::~StrictEncoding() {
    if (active_) --strict_depth;
}

std::expected<std::string, std::string> encoding_to_git(std::string_view path, std::string_view encoding,
                                                        std::string_view content) {
    if (content.empty()) return std::string();
    const std::string name(encoding);
    if (starts_with_ignoring_case(encoding, "UTF")) {
        if (has_prohibited_bom(encoding, content))
            return std::unexpected(fmt::format("BOM is prohibited in '{}' if encoded as {}", path, encoding));
        if (misses_required_bom(encoding, content))
            return std::unexpected(fmt::format("BOM is required in '{}' if encoded as {}", path, encoding));
    }
    // Read as git reads it: "UTF-16LE-BOM" is UTF-16 with its byte-order mark.
    const std::string from = same_utf_encoding("UTF-16LE-BOM", encoding) ? std::string("UTF-16") : name;
    auto converted = reencode(content, "UTF-8", from);
    if (!converted) return std::unexpected(fmt::format("failed to encode '{}' from {} to UTF-8", path, encoding));
    return std::move(*converted);
}

std::expected<std::string, std::string> encoding_to_work_tree(std::string_view path, std::string_view encoding,
                                                              std::string_view content) {
    if (content.empty()) return std::string();
    const std::string name(encoding);
    std::string_view bom;
    std::string to = name;
    if (same_utf_encoding("UTF-16LE-BOM", encoding)) {
        bom = utf16_le_bom;
        to = "UTF-16LE";
    }
    auto converted = reencode(content, to, "UTF-8");
    if (!converted) return std::unexpected(fmt::format("failed to encode '{}' from UTF-8 to {}", path, encoding));
    return std::string(bom) + *converted;
}

namespace {

struct Conversion {
    std::string encoding;
    std::string path;
    bool to_git;
};

// In git's words, outermost, as `git add` and checkout say them.
int conversion_error(const std::string& text) { return report_filter_failure(text, text); }

int check_encoding(git_filter*, void** payload, const git_filter_source* source, const char** attr_values) {
    const char* value = attr_values[0];
    if (value == nullptr || GIT_ATTR_IS_UNSPECIFIED(value)) return GIT_PASSTHROUGH;
    if (GIT_ATTR_IS_TRUE(value) || GIT_ATTR_IS_FALSE(value))
        return conversion_error("true/false are no valid working-tree-encodings");
    const std::string_view encoding(value);
    if (encoding.empty() || is_utf8_name(encoding)) return GIT_PASSTHROUGH;
    const char* path = git_filter_source_path(source);
    *payload =
        new Conversion{std::string(encoding), path ? path : "", git_filter_source_mode(source) == GIT_FILTER_TO_ODB};
    return 0;
}

struct ConversionStream {
    git_writestream base;
    const Conversion* conversion;
    git_writestream* next;
    std::string input;
};

int stream_write(git_writestream* stream, const char* buffer, std::size_t length) {
    reinterpret_cast<ConversionStream*>(stream)->input.append(buffer, length);
    return 0;
}

int stream_close(git_writestream* stream) {
    auto* self = reinterpret_cast<ConversionStream*>(stream);
    const Conversion& c = *self->conversion;
    auto converted = c.to_git ? encoding_to_git(c.path, c.encoding, self->input)
                              : encoding_to_work_tree(c.path, c.encoding, self->input);
    // Outside a write the content goes on as it is, as `git diff` shows it after its error.
    if (!converted && strict_depth > 0) return conversion_error(converted.error());
    const std::string& out = converted ? *converted : self->input;
    if (!out.empty()) {
        if (int rc = self->next->write(self->next, out.data(), out.size()); rc < 0) return rc;
    }
    return self->next->close(self->next);
}

void stream_free(git_writestream* stream) { delete reinterpret_cast<ConversionStream*>(stream); }

int open_stream(git_writestream** out, git_filter*, void** payload, const git_filter_source*, git_writestream* next) {
    auto* stream = new ConversionStream{
        {stream_write, stream_close, stream_free}, static_cast<const Conversion*>(*payload), next, {}};
    *out = &stream->base;
    return 0;
}

void cleanup_conversion(git_filter*, void* payload) { delete static_cast<Conversion*>(payload); }

// Between the configured drivers (200) and libgit2's ident (100) and crlf (0) filters: on the way in
// a clean driver's output is converted to UTF-8 before line endings are, on the way out line
// endings are converted in UTF-8 before the encoding, as git orders them.
constexpr int encoding_priority = 150;

}  // namespace

int register_encoding_filter() {
    static git_filter filter = [] {
        git_filter f{};
        f.version = GIT_FILTER_VERSION;
        f.attributes = "working-tree-encoding";
        f.check = check_encoding;
        f.stream = open_stream;
        f.cleanup = cleanup_conversion;
        return f;
    }();
    return git_filter_register("tarvel-working-tree-encoding", &filter, encoding_priority);
}

}  // namespace tarvel
