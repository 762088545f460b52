#pragma once

// Unnamed temporary files: the scratch file of raw cases and the file in which the records of
// side-by-side tasks wait under a limit on memory.
//
// They are made in the folder that the environment variable TMPDIR names, when it is set, not
// empty and a folder in which the program can make a file, else in /tmp, as other programs
// take their temporary files. A folder that takes the file is used also when its file system is
// full: the user asked for the files there, and their writes then fail as they would in /tmp.
// A file has no name in the file system (O_TMPFILE), or, where the file system has no such
// files, a name that nobody can guess or make in advance, removed at once; the system gives its
// space back when it is closed or the process ends.

namespace kelm::platform {

// A new empty temporary file open for reading and writing (closed on exec), or -1 when none can
// be made, neither in TMPDIR nor in /tmp.
[[nodiscard]] int open_temporary_file();

}  // namespace kelm::platform
