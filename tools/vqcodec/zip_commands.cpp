#include "zip_commands.h"

#include "codecs/byte_stream_file.h"
#include "codecs/zip_extraction.h"
#include "codecs/zip_reader.h"
#include "codecs/zip_writer.h"
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vqcodec {

namespace fs = std::filesystem;

void packFolder(const fs::path& folder, const fs::path& archive)
{
    if (!fs::is_directory(fs::symlink_status(folder)))
        throw std::runtime_error("not a folder: " + folder.string());
    codecs::ZipFileWriter writer(archive);
    writer.addDirectory(folder);
    writer.close();
}

namespace {

// The entry's path below the folder, or an error when it is absolute or climbs out.
fs::path safeTarget(const fs::path& folder, const std::string& name)
{
    std::string cleaned = name;
    for (char& c : cleaned)
        if (c == '\\')
            c = '/';
    const fs::path relative = fs::path(cleaned).lexically_normal();
    if (cleaned.empty() || relative.is_absolute() || relative.has_root_name() || *relative.begin() == ".."
        || relative == ".")
        throw std::runtime_error("refusing the entry \"" + name + "\": its path leaves the folder");
    return folder / relative;
}

// A folder of the target's path that is a link would carry the file elsewhere.
void refuseLinkedParents(const fs::path& folder, const fs::path& target)
{
    fs::path at = folder;
    const fs::path relative = target.lexically_relative(folder).parent_path();
    for (const auto& part : relative) {
        at /= part;
        if (fs::is_symlink(fs::symlink_status(at)))
            throw std::runtime_error("refusing " + target.string() + ": " + at.string() + " is a link");
    }
}

// Decodes one file entry straight into its file, checked and strict, so that a damaged entry or
// one whose data disagrees with its sizes fails instead of giving a wrong file; a failed file is
// removed.
void extractFile(codecs::ZipEntryData& data, const fs::path& target)
{
    if (data.uncompressedSize < 0)
        throw std::runtime_error("refusing the entry \"" + data.name + "\": it declares a negative size");
    data.verifyCrc = true;
    data.strict = true;
    try {
        codecs::FileOutputStream out(target);
        codecs::extractWithChecks(data, out);
        out.close();
    } catch (...) {
        std::error_code ignored;
        fs::remove(target, ignored);
        throw;
    }
}

}  // namespace

void extractArchive(const fs::path& archive, const fs::path& folder)
{
    auto stream = codecs::openFileForReading(archive);
    struct CloseAtEnd {
        codecs::FileInputStream& stream;
        ~CloseAtEnd() { stream.close(); }
    } closeAtEnd{*stream};
    codecs::ZipArchive listing = codecs::listZipArchive(*stream);
    // Names sharing one body would write it once for each of them.
    codecs::requireSeparateEntries(listing);
    fs::create_directories(folder);
    for (codecs::ArchiveEntry& entry : listing.entries()) {
        const fs::path target = safeTarget(folder, entry.name);
        refuseLinkedParents(folder, target);
        if (!entry.isFile) {
            fs::create_directories(target);
            continue;
        }
        fs::create_directories(target.parent_path());
        if (fs::exists(fs::symlink_status(target)))
            fs::remove(target);
        if (codecs::entryIsSymlink(entry)) {
            fs::create_symlink(*entry.symlinkTarget, target);
            continue;
        }
        if (codecs::ZipEntryData* data = entry.zipData())
            extractFile(*data, target);
        else
            codecs::FileOutputStream(target).close();
        ::chmod(target.c_str(), entry.mode & 07777 & ~S_ISUID & ~S_ISGID);
    }
}

}  // namespace vqcodec
