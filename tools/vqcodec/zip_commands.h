#pragma once

#include <filesystem>

namespace vqcodec {

// Packs a folder's tree into a zip archive as the evidence package does.
void packFolder(const std::filesystem::path& folder, const std::filesystem::path& archive);
// Extracts every entry of an archive inside `folder`; an entry whose path would leave the folder
// is refused before anything of it is written.
void extractArchive(const std::filesystem::path& archive, const std::filesystem::path& folder);

}  // namespace vqcodec
