#pragma once

#include "codecs/zip_entry.h"
#include "codecs/zip_entry_body_writer.h"
#include <filesystem>
#include <memory>
#include <vector>

namespace codecs {

class FileOutputStream;
class RawDeflater;

// Writes zip archive records to an output sink: for each entry its local header and body, at the
// end the central directory, the zip64 records when they are needed and the end record. Names are
// UTF-8 (flag 0x0800); files are deflated and streamed with data descriptors; nothing is encrypted.
class ZipArchiveWriter {
public:
    explicit ZipArchiveWriter(OutputSink& output);
    ~ZipArchiveWriter();
    ZipArchiveWriter(const ZipArchiveWriter&) = delete;
    ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

    // Writes the local header and, when no body writer is needed, the data. The body writer, when
    // one is returned, must be finished before the next entry is added.
    std::unique_ptr<EntryBodyWriter> addEntry(ArchiveEntry& entry);
    void finishArchive();

    const std::vector<std::unique_ptr<EntryHeaderRecord>>& records() const { return m_records; }

private:
    void writeLocalHeader(EntryHeaderRecord& record);
    void writeCentralHeader(const EntryHeaderRecord& record);

    OutputSink& m_output;
    std::vector<std::unique_ptr<EntryHeaderRecord>> m_records;
    std::unique_ptr<RawDeflater> m_deflater;
};

// A zip archive written to a file through a 1 MiB buffer.
class ZipFileWriter {
public:
    // Creates (truncating) the file.
    explicit ZipFileWriter(const std::filesystem::path& path);
    ~ZipFileWriter();

    // Adds the folder's tree: a folder entry per sub-folder and a deflated entry per regular file,
    // named by the path relative to `directory` with "/". Links, FIFOs, sockets and devices are
    // skipped and never opened.
    void addDirectory(const std::filesystem::path& directory);
    void addFile(const std::filesystem::path& file, const std::string& name);
    // Adds the entry and finishes its body at once.
    void addEntry(ArchiveEntry& entry);
    // Writes the directory and closes the file; the file is closed also when that fails.
    void close();

    std::uint64_t bytesWritten() const;

private:
    std::unique_ptr<FileOutputStream> m_output;
    std::unique_ptr<ZipArchiveWriter> m_writer;
    bool m_closed = false;
};

namespace detail {
// The UTF-8 form of a file name's bytes, with U+FFFD for each byte that is not valid UTF-8.
std::string utf8FileName(const std::string& bytes);
}  // namespace detail

}  // namespace codecs
