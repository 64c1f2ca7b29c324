#include "bench_datasets.h"

#include <unistd.h>

#include <turbojpeg.h>
#include <zlib.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <type_traits>

namespace bench {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A small deterministic generator, so that every build draws the same pictures.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_state(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull)
    {
    }
    std::uint32_t next()
    {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return static_cast<std::uint32_t>((m_state * 0x2545F4914F6CDD1Dull) >> 32);
    }
    int below(int bound) { return static_cast<int>(next() % static_cast<std::uint32_t>(bound)); }

private:
    std::uint64_t m_state;
};

std::vector<std::string> commandLines(const std::string& command)
{
    std::vector<std::string> lines;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        throw std::runtime_error("cannot run: " + command);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

void append(Bytes& out, const std::filesystem::path& path)
{
    const Bytes bytes = readFile(path);
    out.insert(out.end(), bytes.begin(), bytes.end());
}

bool isRegularFile(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Bytes buildText()
{
    std::vector<std::string> files;
    for (const auto& path : commandLines("dpkg -L libstdc++-12-dev"))
        if (path.find("/include/") != std::string::npos && isRegularFile(path))
            files.push_back(path);
    if (files.empty())
        throw std::runtime_error("the text set needs the package libstdc++-12-dev");
    std::sort(files.begin(), files.end());
    Bytes out;
    for (const auto& file : files)
        append(out, file);
    return out;
}

std::string packageFile(const std::string& package, const std::string& suffix)
{
    for (const auto& path : commandLines("dpkg -L " + package))
        if (path.size() >= suffix.size() && path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0
            && isRegularFile(path))
            return path;
    throw std::runtime_error("the binary set needs " + suffix + " of the package " + package);
}

Bytes buildBinary()
{
    Bytes out;
    append(out, packageFile("libssl3", "/libcrypto.so.3"));
    append(out, packageFile("cmake", "/bin/cmake"));
    return out;
}

// Smooth, photo-like brightness: a few waves and blurred noise.
struct PhotoField {
    explicit PhotoField(Random& random)
    {
        for (auto& wave : waves)
            wave = {0.002 + (random.below(1000) / 1000.0) * 0.02, 0.002 + (random.below(1000) / 1000.0) * 0.02,
                    random.below(628) / 100.0, 20.0 + random.below(40)};
        for (auto& value : grid)
            value = random.below(256);
    }
    double at(int x, int y, int channel) const
    {
        double value = 110.0 + channel * 12.0;
        for (const auto& wave : waves)
            value += wave[3] * std::sin(x * wave[0] + y * wave[1] + wave[2] + channel);
        // Bilinear noise over a coarse 32 x 32 grid.
        const double gx = (x % 1024) / 32.0;
        const double gy = (y % 1024) / 32.0;
        const int ix = static_cast<int>(gx);
        const int iy = static_cast<int>(gy);
        const double fx = gx - ix;
        const double fy = gy - iy;
        const auto g = [&](int a, int b) { return grid[((b & 31) * 32 + (a & 31)) % grid.size()]; };
        const double noise = (g(ix, iy) * (1 - fx) + g(ix + 1, iy) * fx) * (1 - fy) + (g(ix, iy + 1) * (1 - fx) + g(ix + 1, iy + 1) * fx) * fy;
        return value + (noise - 128) * 0.35;
    }
    std::array<std::array<double, 4>, 5> waves{};
    std::array<int, 1024> grid{};
};

std::uint8_t clampByte(double value)
{
    return static_cast<std::uint8_t>(std::clamp(value, 0.0, 255.0));
}

Bytes buildScreenshot()
{
    constexpr int kWidth = 1920;
    constexpr int kHeight = 1080;
    Random random(2026);
    // B, G, R, X rows, top row first while drawing.
    std::vector<std::uint8_t> pixels(std::size_t(kWidth) * kHeight * 4, 0);
    const auto fill = [&](int x0, int y0, int x1, int y1, std::array<std::uint8_t, 3> bgr) {
        for (int y = std::max(0, y0); y < std::min(kHeight, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(kWidth, x1); ++x) {
                std::uint8_t* p = &pixels[(std::size_t(y) * kWidth + x) * 4];
                p[0] = bgr[0];
                p[1] = bgr[1];
                p[2] = bgr[2];
            }
    };
    fill(0, 0, kWidth, kHeight, {118, 82, 38});  // desktop background
    fill(0, kHeight - 40, kWidth, kHeight, {40, 40, 40});  // task bar

    for (int window = 0; window < 5; ++window) {
        const int x0 = 60 + random.below(900);
        const int y0 = 40 + random.below(400);
        const int x1 = x0 + 500 + random.below(500);
        const int y1 = y0 + 300 + random.below(300);
        fill(x0 - 1, y0 - 1, x1 + 1, y1 + 1, {90, 90, 90});  // frame
        fill(x0, y0, x1, y1, {250, 250, 250});
        const std::uint8_t shade = static_cast<std::uint8_t>(160 + random.below(60));
        fill(x0, y0, x1, y0 + 28, {shade, static_cast<std::uint8_t>(shade - 40), 60});  // title bar
        // Lines of text-like glyphs: short dark strokes with gaps between words.
        for (int line = y0 + 40; line + 12 < y1; line += 18) {
            int x = x0 + 10;
            while (x + 8 < x1 - 10) {
                const int word = 2 + random.below(8);
                for (int c = 0; c < word && x + 8 < x1 - 10; ++c, x += 8) {
                    const int glyph = random.below(1 << 20);
                    for (int gy = 0; gy < 11; ++gy)
                        for (int gx = 0; gx < 6; ++gx)
                            if ((glyph >> ((gy * 6 + gx) % 20)) & 1)
                                fill(x + gx, line + gy, x + gx + 1, line + gy + 1, {30, 30, 30});
                }
                x += 8;
            }
        }
    }
    // A gradient and one photo-like area.
    for (int y = 700; y < 1000; ++y)
        for (int x = 1300; x < 1880; ++x)
            fill(x, y, x + 1, y + 1, {static_cast<std::uint8_t>(x / 8), static_cast<std::uint8_t>(y / 5), 128});
    const PhotoField photo(random);
    for (int y = 100; y < 500; ++y)
        for (int x = 1350; x < 1850; ++x)
            fill(x, y, x + 1, y + 1, {clampByte(photo.at(x, y, 0)), clampByte(photo.at(x, y, 1)), clampByte(photo.at(x, y, 2))});

    Bytes out;
    const auto put16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const std::uint32_t imageSize = kWidth * kHeight * 4;
    out.push_back('B');
    out.push_back('M');
    put32(54 + imageSize);
    put32(0);
    put32(54);
    put32(40);
    put32(kWidth);
    put32(kHeight);  // bottom-up rows
    put16(1);
    put16(32);
    put32(0);  // uncompressed
    put32(imageSize);
    put32(3780);
    put32(3780);
    put32(0);
    put32(0);
    for (int y = kHeight - 1; y >= 0; --y)
        out.insert(out.end(), pixels.begin() + std::ptrdiff_t(y) * kWidth * 4, pixels.begin() + std::ptrdiff_t(y + 1) * kWidth * 4);
    return out;
}

Bytes buildJpeg()
{
    constexpr int kWidth = 1280;
    constexpr int kHeight = 960;
    constexpr std::size_t kTarget = 4u << 20;
    const std::unique_ptr<void, int (*)(tjhandle)> encoder(tjInitCompress(), tjDestroy);
    if (!encoder)
        throw std::runtime_error("cannot start the JPEG encoder");
    Bytes out;
    std::vector<std::uint8_t> rgb(std::size_t(kWidth) * kHeight * 3);
    for (std::uint64_t seed = 1; out.size() < kTarget; ++seed) {
        Random random(seed);
        const PhotoField photo(random);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                for (int c = 0; c < 3; ++c)
                    rgb[(std::size_t(y) * kWidth + x) * 3 + c] = clampByte(photo.at(x, y, c) + (random.below(9) - 4));
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(encoder.get(), rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, 0) != 0)
            throw std::runtime_error(std::string("JPEG encoding failed: ") + tjGetErrorStr2(encoder.get()));
        out.insert(out.end(), jpeg, jpeg + size);
        tjFree(jpeg);
    }
    return out;
}

namespace fs = std::filesystem;

constexpr std::size_t kSliceSize = 20'000'000;
constexpr std::size_t kManPagesSize = 30'000'000;
constexpr std::size_t kImagesLimit = 30'000'000;
constexpr std::size_t kRandomSize = 20'000'000;

std::size_t capped(std::size_t size, std::size_t limit) { return limit ? std::min(size, limit) : size; }

// Up to `count` bytes from the start of a file.
Bytes readPrefix(const fs::path& path, std::size_t count)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    Bytes bytes(count);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

fs::path largestLibrary()
{
    fs::path best;
    std::uintmax_t bestSize = 0;
    for (const auto& item : fs::directory_iterator("/usr/lib/x86_64-linux-gnu")) {
        const std::string name = item.path().filename().string();
        if (!item.is_regular_file() || item.is_symlink() || name.find(".so") == std::string::npos)
            continue;
        if (item.file_size() > bestSize) {
            bestSize = item.file_size();
            best = item.path();
        }
    }
    if (best.empty())
        throw std::runtime_error("no shared library in /usr/lib/x86_64-linux-gnu");
    return best;
}

Bytes buildLibrary(std::size_t limit)
{
    const fs::path library = largestLibrary();
    return readPrefix(library, capped(fs::file_size(library), limit));
}

// Regular files under `root` whose names end in one of `suffixes`, sorted by path.
std::vector<fs::path> filesUnder(const fs::path& root, std::initializer_list<std::string_view> suffixes)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error)
            break;
        if (!it->is_regular_file(error) || it->is_symlink(error))
            continue;
        std::string name = it->path().filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const std::string_view suffix : suffixes)
            if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

Bytes buildManPages(std::size_t limit)
{
    const std::size_t target = capped(kManPagesSize, limit);
    Bytes out;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (const fs::path& page : filesUnder("/usr/share/man", {".gz"})) {
        const std::unique_ptr<std::remove_pointer_t<gzFile>, int (*)(gzFile)> file(gzopen(page.c_str(), "rb"), gzclose);
        if (!file)
            continue;
        int got;
        while (out.size() < target && (got = gzread(file.get(), buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
            out.insert(out.end(), buffer.begin(), buffer.begin() + got);
        if (out.size() >= target)
            break;
    }
    if (out.empty())
        throw std::runtime_error("the manual pages set found no pages under /usr/share/man");
    out.resize(std::min(out.size(), target));
    return out;
}

Bytes buildImages(std::size_t limit)
{
    const std::size_t target = capped(kImagesLimit, limit);
    Bytes out;
    for (const fs::path& image : filesUnder("/usr/share", {".png", ".jpg", ".jpeg"})) {
        const Bytes bytes = readPrefix(image, target - out.size());
        out.insert(out.end(), bytes.begin(), bytes.end());
        if (out.size() >= target)
            break;
    }
    if (out.empty())
        throw std::runtime_error("the images set found no PNG or JPEG file under /usr/share");
    return out;
}

Bytes buildRandom(std::size_t limit)
{
    Bytes out(capped(kRandomSize, limit));
    Random random(20);
    for (std::size_t i = 0; i < out.size(); i += 4) {
        const std::uint32_t word = random.next();
        for (std::size_t k = 0; k < 4 && i + k < out.size(); ++k)
            out[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    return out;
}

Bytes build(DataSet set, std::size_t limit)
{
    switch (set) {
    case DataSet::Text:
        return buildText();
    case DataSet::Binary:
        return buildBinary();
    case DataSet::Screenshot:
        return buildScreenshot();
    case DataSet::Jpeg:
        return buildJpeg();
    case DataSet::Library:
        return buildLibrary(limit);
    case DataSet::LibrarySlice:
        return buildLibrary(capped(kSliceSize, limit));
    case DataSet::ManPages:
        return buildManPages(limit);
    case DataSet::Images:
        return buildImages(limit);
    case DataSet::Random:
        return buildRandom(limit);
    }
    throw std::logic_error("unknown data set");
}

bool isGenerated(DataSet set)
{
    return std::find(std::begin(kGeneratedDataSets), std::end(kGeneratedDataSets), set) != std::end(kGeneratedDataSets);
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes, std::size_t limit)
{
    const std::size_t count = limit ? std::min(limit, bytes.size()) : bytes.size();
    // Several benchmark programs may build the same set at once: each writes its
    // own partial file, and the last rename wins with identical bytes.
    const auto partial = std::filesystem::path(path.string() + ".partial-" + std::to_string(::getpid()));
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(count));
        if (!out)
            throw std::runtime_error("cannot write " + partial.string());
    }
    std::filesystem::rename(partial, path);
}

}  // namespace

const char* dataSetName(DataSet set)
{
    switch (set) {
    case DataSet::Text:
        return "text";
    case DataSet::Binary:
        return "binary";
    case DataSet::Screenshot:
        return "screenshot";
    case DataSet::Jpeg:
        return "jpeg";
    case DataSet::Library:
        return "library";
    case DataSet::LibrarySlice:
        return "library-20MB";
    case DataSet::ManPages:
        return "manpages";
    case DataSet::Images:
        return "images";
    case DataSet::Random:
        return "random";
    }
    return "?";
}

std::filesystem::path dataSetFile(DataSet set, std::size_t limit)
{
    const std::filesystem::path folder = VQ_BENCH_DATA_DIR;
    std::filesystem::create_directories(folder);
    const std::string name = dataSetName(set);
    const auto whole = folder / (name + ".bin");
    if (limit == 0) {
        if (!std::filesystem::exists(whole))
            writeFile(whole, build(set, 0), 0);
        return whole;
    }
    const auto part = folder / (name + "-" + std::to_string(limit) + ".bin");
    if (!std::filesystem::exists(part)) {
        // A generated set is made whole and cut; a real one reads only what the part needs.
        if (isGenerated(set)) {
            if (!std::filesystem::exists(whole))
                writeFile(whole, build(set, 0), 0);
            writeFile(part, readFile(whole), limit);
        } else {
            writeFile(part, build(set, limit), limit);
        }
    }
    return part;
}

std::vector<std::uint8_t> readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace bench
