// Replacing a file's text so that neither its old text nor the file itself is lost.
#pragma once

#include <filesystem>
#include <string_view>

namespace saving {

// Gives the file `filename` exactly `content`, or throws and leaves it with its old text.
// A missing file is created with the mode the umask gives. An existing file must be one this user
// may write, and stays the same file: a symbolic link is followed and stays a link, and the file
// keeps its mode, owner, group, ACL, extended attributes, inode flags and other hard links. When
// a new file can be given all of those, the text goes to a flushed temporary beside it that is
// renamed over it; otherwise the file is rewritten in place, its old text first kept aside (in a
// copy beside it, or in memory where no copy fits there) and put back if the writing fails. A
// file this user may write but not read is saved only the first way. A file another program
// puts under the name meanwhile is left there, and the save throws.
void replace_file_contents(const std::filesystem::path& filename, std::string_view content);

}  // namespace saving
