// Path text rules: lexical normal form, parent/name, extension and stem,
// non-strict resolve (links followed, the path need not exist), expanduser.
// Lexical helpers never touch the file system.
#pragma once

#include "common/error.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvane {

struct PathError : Error {
  using Error::Error;
  ~PathError() override;
};

// A link that resolve_for_write will not follow (see there).
struct UnsafeLinkError : PathError {
  using PathError::PathError;
  ~UnsafeLinkError() override;
};

// A path for writing that reaches one of this process's descriptors that the
// program was not handed when it started (see own_descriptor).
struct NotHandedError : PathError {
  using PathError::PathError;
  ~NotHandedError() override;
};

// Collapses "//" runs, drops "." components, keeps "..", strips a trailing
// "/"; keeps exactly two leading slashes; "" and "." give ".".
std::string pnorm(std::string_view p);
// Lexical parent: "a/b" -> "a", "a" -> ".", "/" -> "/", "a/.." -> "a".
std::string parent(std::string_view p);
// Last component: "/" -> "", "." -> "", ".." -> "..".
std::string name(std::string_view p);
// Joins like a path: b when b is absolute; no "/" added when a ends with one.
std::string path_join(std::string_view a, std::string_view b);
// Extension of the last component from its last ".", dot included; "" when the
// dot is the first or last character or there is none (".eslintrc", "a.").
std::string extension(std::string_view p);
// Last component without its extension.
std::string stem(std::string_view p);
bool is_absolute(std::string_view p);

// Absolute path with every symbolic link followed and "." / ".." removed; the
// path need not exist ("" means the working directory). A loop of links
// throws PathError.
std::string resolve(std::string_view p);
// resolve() for a path about to be written. In a sticky folder that everyone
// may write to (/tmp), anyone can plant a link at a name another user means
// to write; such a link is followed only when it belongs to the effective
// user or to the folder's owner, as the kernel's protected_symlinks rule has
// it, and any other throws UnsafeLinkError naming the link. Every link of the
// chain is held to this, wherever it stands in the path. A folder on the way
// that is one of this process's descriptors it was not handed throws
// NotHandedError: what such a descriptor's link reads is no path of the
// user's.
std::string resolve_for_write(std::string_view p);

// Settles which descriptors the program was handed: those open when it is
// first called, less those closed on exec, which only the program itself can
// have opened (a stand-in for a closed standard descriptor among them).
// Called first thing in main; should it not be, the first use of
// own_descriptor settles it.
void note_handed_descriptors();

// A path that names one of this process's descriptors (own_descriptor).
struct DescriptorName {
  // The descriptor, or -1 for a name that reaches a descriptor the program
  // was not handed (closed, or one it opened itself): no output of the user's.
  int fd = -1;
  bool handed() const { return fd >= 0; }
};

// The descriptor of this process that p names through /proc, links followed
// as resolve_for_write follows them: /dev/stdout, /dev/stderr, /dev/fd/N,
// /proc/self/fd/N, /proc/<own pid>/fd/N, or a link to one of them. nullopt
// for every other path, and where p cannot be resolved or a link on the way
// may not be followed (the write meets that and reports it).
std::optional<DescriptorName> own_descriptor(std::string_view p);
// True when p is root or lies beneath it, comparing whole components. Both
// are expected in resolved form.
bool is_inside(std::string_view p, std::string_view root);

// Expands a leading "~" or "~user"; nullopt when the user is unknown.
std::optional<std::string> expanduser(std::string_view p);

// stat() following links: ENOENT/ENOTDIR/ELOOP/EBADF and a NUL in the path
// read as absent; any other failure (EACCES on a parent) throws PathError.
bool path_exists(const std::string& p);
bool is_dir(const std::string& p);
bool is_regular_file(const std::string& p);
std::string current_dir();

}  // namespace korvane
