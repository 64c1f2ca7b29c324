#include "bench_data.h"

#include <turbojpeg.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

namespace bench {
namespace {

namespace fs = std::filesystem;

void appendFile(std::vector<std::uint8_t>& out, const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    out.insert(out.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::uint8_t> headers()
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator("/usr/include/c++/12"))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<std::uint8_t> out;
    for (const fs::path& file : files)
        appendFile(out, file);
    return out;
}

std::vector<std::uint8_t> binaries()
{
    std::vector<std::uint8_t> out;
    appendFile(out, "/usr/lib/x86_64-linux-gnu/libcrypto.so.3");
    appendFile(out, "/usr/bin/cmake");
    return out;
}

std::uint32_t mix(std::uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    return x ^ (x >> 16);
}

void putLE(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A desktop: gradient wallpaper, a task bar, overlapping windows with title bars and lines of
// glyph-like marks.
std::vector<std::uint8_t> screenshot()
{
    const int width = 1920, height = 1080;
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] =
                0xFF000000u | (static_cast<std::uint32_t>(40 + y * 80 / height) << 16) |
                (static_cast<std::uint32_t>(60 + x * 60 / width) << 8) | 140u;
    auto fill = [&](int x0, int y0, int w, int h, std::uint32_t color) {
        for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x)
                pixels[static_cast<std::size_t>(y) * width + x] = color;
    };
    fill(0, height - 40, width, 40, 0xFF202428u);
    for (int i = 0; i < 12; ++i)
        fill(8 + i * 48, height - 34, 36, 28, 0xFF3C78C8u + static_cast<std::uint32_t>(i) * 0x0A0A00u);
    for (int w = 0; w < 6; ++w) {
        const int x0 = 60 + w * 230, y0 = 40 + w * 110, ww = 900, hh = 600;
        fill(x0, y0, ww, hh, 0xFFF4F4F4u);
        fill(x0, y0, ww, 30, w == 5 ? 0xFF2B5797u : 0xFF8A8A8Au);
        for (int line = 0; line < 30; ++line) {
            const int y = y0 + 44 + line * 18;
            for (int x = x0 + 12; x < x0 + ww - 12; x += 8) {
                const std::uint32_t r = mix(static_cast<std::uint32_t>(w * 100000 + line * 1000 + x));
                if (r % 7 == 0)
                    continue;  // a space between words
                fill(x, y, 5 + static_cast<int>(r % 3), 10, 0xFF101010u + (r & 0x1F1F1Fu));
            }
        }
    }
    std::vector<std::uint8_t> bmp;
    const std::uint32_t dataSize = static_cast<std::uint32_t>(pixels.size() * 4);
    bmp.push_back('B');
    bmp.push_back('M');
    putLE(bmp, 54 + dataSize, 4);
    putLE(bmp, 0, 4);
    putLE(bmp, 54, 4);
    putLE(bmp, 40, 4);
    putLE(bmp, width, 4);
    putLE(bmp, static_cast<std::uint32_t>(height), 4);
    putLE(bmp, 1, 2);
    putLE(bmp, 32, 2);
    putLE(bmp, 0, 4);
    putLE(bmp, dataSize, 4);
    putLE(bmp, 2835, 4);
    putLE(bmp, 2835, 4);
    putLE(bmp, 0, 4);
    putLE(bmp, 0, 4);
    for (int y = height - 1; y >= 0; --y)
        for (int x = 0; x < width; ++x)
            putLE(bmp, pixels[static_cast<std::size_t>(y) * width + x], 4);
    return bmp;
}

// Photo-like images (smooth fields with fine noise) as baseline JPEG.
std::vector<std::uint8_t> jpegs()
{
    const int width = 1280, height = 720;
    std::vector<std::uint8_t> out;
    tjhandle handle = tjInitCompress();
    if (!handle)
        throw std::runtime_error("cannot start the JPEG encoder");
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int image = 0; out.size() < (4u << 20); ++image) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const double fx = x / 97.0 + image, fy = y / 61.0;
                const std::uint32_t noise = mix(static_cast<std::uint32_t>(image * 1000003 + y * width + x)) % 24;
                std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                p[0] = static_cast<std::uint8_t>(110 + 80 * std::sin(fx) * std::cos(fy * 0.7) + noise);
                p[1] = static_cast<std::uint8_t>(120 + 70 * std::sin(fx * 0.6 + fy) + noise);
                p[2] = static_cast<std::uint8_t>(100 + 60 * std::cos(fy * 1.3 - fx * 0.4) + noise);
            }
        }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(handle, rgb.data(), width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, 85, 0) != 0) {
            tjDestroy(handle);
            throw std::runtime_error("cannot encode a JPEG image");
        }
        out.insert(out.end(), jpeg, jpeg + size);
        tjFree(jpeg);
    }
    tjDestroy(handle);
    return out;
}

DataSet build(const std::string& name)
{
    DataSet set;
    set.name = name;
    if (name == "text")
        set.bytes = headers();
    else if (name == "binary")
        set.bytes = binaries();
    else if (name == "screenshot")
        set.bytes = screenshot();
    else if (name == "jpeg")
        set.bytes = jpegs();
    else
        throw std::runtime_error("no data set " + name);
    const fs::path folder = fs::temp_directory_path() / "vq-bench-zstd";
    fs::create_directories(folder);
    set.path = (folder / (name + ".bin")).string();
    std::ofstream file(set.path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(set.bytes.data()), static_cast<std::streamsize>(set.bytes.size()));
    if (!file)
        throw std::runtime_error("cannot write " + set.path);
    return set;
}

}  // namespace

const DataSet& dataSet(const std::string& name)
{
    static std::map<std::string, DataSet> sets;
    auto found = sets.find(name);
    if (found == sets.end())
        found = sets.emplace(name, build(name)).first;
    return found->second;
}

}  // namespace bench
