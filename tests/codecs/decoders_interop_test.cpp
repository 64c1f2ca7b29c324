// The decoders against what the standard xz, zstd and bzip2 tools and Python write, and the zip
// entries written with the one-shot compressors against the peers that read them.

#include "codecs/bzip2_decoder.h"
#include "codecs/codec_exception.h"
#include "codecs/lzma_decoder.h"
#include "codecs/xz_decoder.h"
#include "codecs/zip_entry.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "codecs/zip_writer.h"
#include "codecs/zstd_decoder.h"
#include "peer_tool.h"
#include "test_bytes.h"
#include "zip_test_support.h"
#include <fstream>
#include <gtest/gtest.h>

namespace codecs::test {
namespace {

struct Decoded {
    Bytes output;
    std::string error;
    bool sizeLimit = false;
};

template <typename Body>
Decoded run(Body&& body)
{
    MemoryOutputBuffer sink;
    Decoded result;
    try {
        body(sink);
    } catch (const SizeLimitException& e) {
        result.error = e.what();
        result.sizeLimit = true;
    } catch (const CodecFormatException& e) {
        result.error = e.what();
    }
    result.output = sink.bytes().toVector();
    return result;
}

Decoded xzDecode(const Bytes& data)
{
    return run([&](OutputSink& sink) {
        MemoryInputStream input(data);
        decodeXz(XzDecoderOptions{}, input, sink);
    });
}

Decoded zstdDecode(const Bytes& data)
{
    return run([&](OutputSink& sink) {
        MemoryInputStream input(data);
        decodeZstd(ZstdDecoder{}, input, sink);
    });
}

Decoded bzip2Decode(const Bytes& data, std::optional<std::int64_t> limit = std::nullopt)
{
    return run([&](OutputSink& sink) {
        MemoryInputStream input(data);
        Bzip2Decoder decoder;
        if (!decodeBzip2(decoder, input, sink, limit))
            throw CodecFormatException("invalid");
    });
}

Bytes peer(const std::vector<std::string>& arguments, const Bytes& input)
{
    const ToolRun run = runTool(arguments, input);
    EXPECT_EQ(run.exitCode, 0) << arguments[0] << ": " << run.errors;
    return run.output;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Machine code from the machine's own libraries, for the x86 filter.
Bytes machineCode(std::size_t size)
{
    for (const char* path : {"/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib/x86_64-linux-gnu/libc.so.6", "/bin/ls"}) {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            continue;
        Bytes bytes(size);
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
        bytes.resize(static_cast<std::size_t>(file.gcount()));
        if (bytes.size() > 10000)
            return bytes;
    }
    return randomBytes(size, 99);
}

Bytes runsOf(std::size_t size)
{
    Bytes out;
    const Bytes seeds = randomBytes(size / 50 + 1, 5);
    for (std::size_t i = 0; out.size() < size; ++i)
        out.insert(out.end(), std::min<std::size_t>(seeds[i] % 200 + 1, size - out.size()), seeds[(i * 7) % seeds.size()]);
    return out;
}

const Bytes& text() { static const Bytes t = textBytes(600000, 21); return t; }
const Bytes& noise() { static const Bytes n = randomBytes(300000, 22); return n; }
const Bytes& code() { static const Bytes c = machineCode(1500000); return c; }
// Stored and compressed LZMA2 chunks in turn, many times the size of a small dictionary.
const Bytes& mixed() { static const Bytes m = concat({text(), noise(), code(), noise(), text()}); return m; }

TEST(DecodersInterop, XzPresetsChecksAndFilters)
{
    ASSERT_TRUE(haveTool("xz"));
    const struct {
        std::vector<std::string> options;
        const Bytes* input;
    } cases[] = {
        {{"-0"}, &text()}, {{"-1"}, &noise()}, {{"-3"}, &code()}, {{"-6"}, &text()}, {{"-9"}, &code()},
        {{"-6e"}, &text()}, {{"--check=none"}, &text()}, {{"--check=crc32"}, &code()},
        {{"--check=crc64"}, &noise()}, {{"--check=sha256"}, &text()}, {{"--block-size=65000"}, &text()},
        {{"--x86", "--lzma2=preset=6"}, &code()}, {{"--x86=start=4096", "--lzma2=preset=6"}, &code()},
        {{"--lzma2=lc=0,lp=2,pb=0"}, &code()}, {{"--lzma2=lc=4,lp=0,pb=4"}, &text()},
        {{"--lzma2=lc=1,lp=3,pb=1,dict=64KiB"}, &text()}, {{"--lzma2=dict=256MiB"}, &noise()},
        {{"--lzma2=lc=2,lp=2,pb=3,dict=64KiB"}, &mixed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> arguments = {"xz", "-c", "-T1"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Decoded result = xzDecode(peer(arguments, *c.input));
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.output == *c.input);
    }
}

TEST(DecodersInterop, XzStreamsPaddingAndRefusals)
{
    ASSERT_TRUE(haveTool("xz"));
    const Bytes a = peer({"xz", "-c", "-6"}, text());
    const Bytes b = peer({"xz", "-c", "-1", "--check=sha256"}, code());
    EXPECT_TRUE(xzDecode(concat({a, Bytes(4, 0), b})).output == concat({text(), code()}));
    const Decoded three = xzDecode(concat({a, Bytes(3, 0)}));
    EXPECT_EQ(three.error, "Invalid XZ archive: Stream padding is not a multiple of four bytes");
    EXPECT_TRUE(three.output == text());

    const Decoded big = xzDecode(peer({"xz", "-c", "--lzma2=dict=384MiB"}, textBytes(1000, 1)));
    EXPECT_TRUE(big.sizeLimit);
    EXPECT_EQ(big.error, "Invalid XZ archive: LZMA dictionary size 402653184 exceeds maxDictionarySize 268435456");
    EXPECT_EQ(xzDecode(peer({"xz", "-c", "--delta=dist=4", "--lzma2"}, text())).error,
              "Invalid XZ archive: Unsupported filter chain; only LZMA2, optionally behind the x86 BCJ filter, is supported");

    // Cut and flipped variants fail with the archive prefix and deliver only good bytes.
    for (const std::size_t cut : {a.size() / 2, a.size() - 13, a.size() - 1}) {
        const Decoded result = xzDecode(Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_TRUE(result.error.starts_with("Invalid XZ archive: ")) << result.error;
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), text().begin()));
    }
    for (const std::size_t at : {std::size_t(40), a.size() / 3, a.size() - 30}) {
        Bytes flipped = a;
        flipped[at] ^= 0x10;
        EXPECT_TRUE(xzDecode(flipped).error.starts_with("Invalid XZ archive: "));
    }
}

Bytes zipLzmaOf(const Bytes& alone)
{
    // The .lzma form: 5 property bytes, an 8-byte size, the data. The zip form: version, length 5,
    // the properties, the data.
    Bytes out = {9, 20, 5, 0};
    out.insert(out.end(), alone.begin(), alone.begin() + 5);
    out.insert(out.end(), alone.begin() + 13, alone.end());
    return out;
}

Decoded zipLzmaDecode(const Bytes& raw, std::int64_t size)
{
    return run([&](OutputSink& sink) {
        ZipEntryData entry;
        entry.name = "e";
        entry.uncompressedSize = size;
        entry.rawData = std::make_unique<MemoryInputStream>(raw);
        decodeZipLzma(entry, sink);
    });
}

TEST(DecodersInterop, LzmaAloneAndPythonRawLzma)
{
    ASSERT_TRUE(haveTool("xz"));
    ASSERT_TRUE(haveTool("python3"));
    for (const auto* input : {&text(), &code()}) {
        const Decoded result = zipLzmaDecode(zipLzmaOf(peer({"xz", "-c", "--format=lzma", "-6"}, *input)),
                                             static_cast<std::int64_t>(input->size()));
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.output == *input);
    }
    // Small dictionaries and lp, pb other than 0; sizes on both sides of 2 MiB (streaming mode).
    const std::string script =
        "import lzma,sys,struct\n"
        "lc,lp,pb,d=map(int,sys.argv[1:5])\n"
        "data=sys.stdin.buffer.read()\n"
        "f=[dict(id=lzma.FILTER_LZMA1,lc=lc,lp=lp,pb=pb,dict_size=d)]\n"
        "raw=lzma.compress(data,format=lzma.FORMAT_RAW,filters=f)\n"
        "props=bytes([(pb*5+lp)*9+lc])+struct.pack('<I',d)\n"
        "sys.stdout.buffer.write(bytes([9,20,5,0])+props+raw)\n";
    const Bytes large = concat({code(), text(), code()});
    const struct {
        int lc, lp, pb, dictionary;
        const Bytes* input;
    } cases[] = {
        {3, 0, 2, 4096, &text()}, {0, 2, 2, 65536, &code()}, {1, 1, 3, 8192, &code()},
        {4, 0, 0, 1 << 20, &large}, {2, 2, 1, 65536, &large},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dictionary);
        const Bytes raw = peer({"python3", "-c", script, std::to_string(c.lc), std::to_string(c.lp), std::to_string(c.pb),
                                std::to_string(c.dictionary)},
                               *c.input);
        const Decoded result = zipLzmaDecode(raw, static_cast<std::int64_t>(c.input->size()));
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.output == *c.input);
        const Decoded cut = zipLzmaDecode(Bytes(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(raw.size() / 2)),
                                          static_cast<std::int64_t>(c.input->size()));
        EXPECT_EQ(cut.error, "LZMA data is truncated or corrupt");
        EXPECT_TRUE(std::equal(cut.output.begin(), cut.output.end(), c.input->begin()));
    }
}

TEST(DecodersInterop, ZstdLevelsChecksumsAndFrames)
{
    ASSERT_TRUE(haveTool("zstd"));
    const Bytes many = concat({text(), code(), noise(), text(), code(), code(), text()});
    const struct {
        std::vector<std::string> options;
        const Bytes* input;
    } cases[] = {
        {{"-1"}, &text()}, {{"-3"}, &code()}, {{"-19"}, &text()}, {{"--ultra", "-22"}, &code()},
        {{"--fast=5"}, &noise()}, {{"--no-check", "-3"}, &text()}, {{"--long=27"}, &many},
        {{"--zstd=wlog=10", "-19"}, &text()}, {{"-3"}, &many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        std::vector<std::string> arguments = {"zstd", "-q", "-c"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Decoded result = zstdDecode(peer(arguments, *c.input));
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.output == *c.input);
    }
    // From standard input: no content size, not single-segment.
    const Bytes piped = peer({"sh", "-c", "cat | zstd -q -3"}, text());
    EXPECT_TRUE(zstdDecode(piped).output == text());
    const Decoded wide = zstdDecode(peer({"sh", "-c", "cat | zstd -q -1 --long=28"}, textBytes(5000, 2)));
    EXPECT_TRUE(wide.sizeLimit);
    EXPECT_EQ(wide.error, "Window of 268435456 bytes is above the 134217728 limit");

    const Bytes a = peer({"zstd", "-q", "-c", "-3"}, text());
    const Bytes b = peer({"zstd", "-q", "-c", "-1"}, code());
    const Bytes skippable = {0x5A, 0x2A, 0x4D, 0x18, 3, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_TRUE(zstdDecode(concat({a, skippable, b})).output == concat({text(), code()}));

    Bytes flipped = a;
    flipped[flipped.size() - 2] ^= 1;  // inside the content checksum
    const Decoded bad = zstdDecode(flipped);
    EXPECT_EQ(bad.error, "Content checksum does not match");
    EXPECT_TRUE(bad.output == text());
    for (const std::size_t cut : {std::size_t(20), a.size() / 2, a.size() - 1}) {
        const Decoded result = zstdDecode(Bytes(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut)));
        EXPECT_NE(result.error, "");
        EXPECT_TRUE(std::equal(result.output.begin(), result.output.end(), text().begin()));
    }
}

TEST(DecodersInterop, Bzip2LevelsAndStreams)
{
    ASSERT_TRUE(haveTool("bzip2"));
    const Bytes across = concat({text(), noise(), text()});  // 1.5 MB: several blocks at every level
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        const Bytes stream = peer({"bzip2", "-c", "-" + std::to_string(level)}, level % 2 ? across : runsOf(300000));
        const Decoded result = bzip2Decode(stream);
        EXPECT_EQ(result.error, "");
        EXPECT_TRUE(result.output == (level % 2 ? across : runsOf(300000)));
    }
    const Bytes empty = peer({"bzip2", "-c"}, {});
    EXPECT_EQ(empty.size(), 14u);
    EXPECT_EQ(bzip2Decode(empty).error, "");
    const Bytes nine = peer({"bzip2", "-c", "-9"}, text());
    const Bytes one = peer({"bzip2", "-c", "-1"}, code());
    EXPECT_TRUE(bzip2Decode(concat({nine, one})).output == concat({text(), code()}));
    EXPECT_EQ(bzip2Decode(nine, static_cast<std::int64_t>(text().size())).error, "");
    EXPECT_TRUE(bzip2Decode(nine, static_cast<std::int64_t>(text().size()) - 1).sizeLimit);
    for (const std::size_t cut : {nine.size() / 2, nine.size() - 2}) {
        EXPECT_EQ(bzip2Decode(Bytes(nine.begin(), nine.begin() + static_cast<std::ptrdiff_t>(cut))).error, "invalid");
    }
}

TEST(DecodersInterop, ZipEntriesOfEveryMethodBothWays)
{
    ASSERT_TRUE(haveTool("python3"));
    ASSERT_TRUE(haveTool("unzip"));
    ScratchFolder folder;
    const Bytes content = concat({text(), code()});
    // Written here: bzip2, XZ and zstd entries through the one-shot compressors.
    const struct {
        CompressionMethod method;
        const char* name;
    } ours[] = {{CompressionMethod::bzip2, "b.txt"}, {CompressionMethod::xz, "x.txt"}, {CompressionMethod::zstd, "z.txt"}};
    MemoryOutputBuffer archive;
    {
        ZipArchiveWriter writer(archive);
        for (const auto& entry : ours) {
            ArchiveEntry e = entryFromStream(entry.name, std::make_shared<MemoryInputStream>(content));
            e.requestedMethod = entry.method;
            if (auto body = writer.addEntry(e))
                body->finishEntryBody();
        }
        writer.finishArchive();
    }
    const Bytes archiveBytes = archive.bytes().toVector();
    MemoryInputStream stream(archiveBytes);
    ZipArchive read = listZipArchive(stream);
    ASSERT_EQ(read.entries().size(), 3u);
    for (ArchiveEntry& entry : read.entries()) {
        SCOPED_TRACE(entry.name);
        EXPECT_TRUE(entryData(*entry.zipData(), true)->toBytes().toVector() == content);
        const Bytes raw = entryData(*entry.zipData(), false)->toBytes().toVector();
        if (entry.name == "x.txt") {
            EXPECT_EQ(runTool({"xz", "-t"}, raw).exitCode, 0);
        }
        if (entry.name == "z.txt") {
            EXPECT_EQ(runTool({"zstd", "-t", "-q"}, raw).exitCode, 0);
        }
    }
    // The bzip2 entry is readable by the usual peers.
    MemoryOutputBuffer bzOnly;
    {
        ZipArchiveWriter writer(bzOnly);
        ArchiveEntry e = entryFromStream("b.txt", std::make_shared<MemoryInputStream>(content));
        e.requestedMethod = CompressionMethod::bzip2;
        if (auto body = writer.addEntry(e))
            body->finishEntryBody();
        writer.finishArchive();
    }
    writeFile(folder / "b.zip", bzOnly.bytes().toVector());
    EXPECT_EQ(runTool({"unzip", "-t", (folder / "b.zip").string()}).exitCode, 0);
    const ToolRun python = runTool({"python3", "-c",
                                    "import zipfile,sys,hashlib\n"
                                    "z=zipfile.ZipFile(sys.argv[1])\n"
                                    "sys.stdout.write(hashlib.sha256(z.read('b.txt')).hexdigest())",
                                    (folder / "b.zip").string()});
    EXPECT_EQ(std::string(python.output.begin(), python.output.end()), sha256Hex(content));

    // Written by Python: LZMA entries on both sides of 2 MiB, and bzip2 entries.
    const Bytes large = concat({code(), text()});  // above 2 MiB
    writeFile(folder / "small.bin", content);
    writeFile(folder / "large.bin", large);
    const ToolRun made = runTool({"python3", "-c",
                                  "import zipfile,sys\n"
                                  "d=sys.argv[1]\n"
                                  "with zipfile.ZipFile(d+'/p.zip','w') as z:\n"
                                  "  z.write(d+'/small.bin','lzma-small',zipfile.ZIP_LZMA)\n"
                                  "  z.write(d+'/large.bin','lzma-large',zipfile.ZIP_LZMA)\n"
                                  "  z.write(d+'/small.bin','bzip2-small',zipfile.ZIP_BZIP2)\n",
                                  folder.path().string()});
    ASSERT_EQ(made.exitCode, 0) << made.errors;
    if (haveTool("zip"))
        runTool({"sh", "-c", "cd " + folder.path().string() + " && cp large.bin z-large && zip -q -Z bzip2 p.zip z-large"});
    const Bytes pythonArchive = readFile(folder / "p.zip");
    MemoryInputStream pythonStream(pythonArchive);
    ZipArchive fromPython = listZipArchive(pythonStream);
    EXPECT_GE(fromPython.entries().size(), 3u);
    for (ArchiveEntry& entry : fromPython.entries()) {
        SCOPED_TRACE(entry.name);
        const Bytes expected = entry.name.find("large") != std::string::npos ? large : content;
        EXPECT_TRUE(entryData(*entry.zipData(), true)->toBytes().toVector() == expected);
    }
}

TEST(DecodersInterop, VqcodecDecompressStreamsStandardInput)
{
    const std::string vqcodec = std::string(VQ_TOOLS_DIR) + "/vqcodec";
    ASSERT_TRUE(haveTool(vqcodec));
    const Bytes input = textBytes(300000, 8);
    const struct {
        const char* format;
        Bytes stream;
        const char* cutMessage;
    } cases[] = {
        {"xz", peer({"xz", "-c", "-6"}, input), "vqcodec: Invalid XZ archive: "},
        {"zstd", peer({"zstd", "-q", "-c"}, input), "vqcodec: "},
        {"bzip2", peer({"bzip2", "-c"}, input), "vqcodec: Invalid bzip2 data for standard input"},
        {"lzma", zipLzmaOf(peer({"xz", "-c", "--format=lzma"}, input)), "vqcodec: LZMA data is truncated or corrupt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        const ToolRun whole = runTool({vqcodec, "decompress", c.format}, c.stream);
        EXPECT_EQ(whole.exitCode, 0) << whole.errors;
        EXPECT_TRUE(whole.output == input);
        const ToolRun cut = runTool({vqcodec, "decompress", c.format}, Bytes(c.stream.begin(), c.stream.end() - 40));
        EXPECT_NE(cut.exitCode, 0);
        EXPECT_TRUE(cut.errors.starts_with(c.cutMessage)) << cut.errors;
        EXPECT_EQ(cut.errors.find('\n'), cut.errors.size() - 1);
    }
}

}  // namespace
}  // namespace codecs::test
