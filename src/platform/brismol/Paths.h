// Paths, folders and path macros.
//
// Macros (written in any case) expanded by sp_TranslateLogicalPath:
//   %EXEPATH%        folder of the running executable (/proc/self/exe)
//   %SHAREPATH%      "<exe>/../share/halvern" when it exists, else %EXEPATH%
//   %TEMPPATH%       $TMPDIR, else /tmp
//   %KZDOCSPATH%     $XDG_DOCUMENTS_DIR/Halvern, else ~/Documents/Halvern
//   %KZAPPDATAPATH%  $XDG_DATA_HOME/halvern, else ~/.local/share/halvern
// Folders are given without a trailing "/". Code is always loaded from
// folders found relative to the executable, never the working directory.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/brismol/JString.h"

JString sp_GetExePath();  // folder of the executable
JString sp_GetExeFile();  // full path of the executable
JString sp_GetSharePath();
JString sp_GetTempPath();
JString sp_GetDocsPath();
JString sp_GetAppDataPath();

// Replaces the macros above; unknown "%...%" texts are left as they are.
// `flag` is accepted for call compatibility.
JString sp_TranslateLogicalPath(const char* path, bool flag = false);
JString sp_TranslateSystemPath(const char* path);

// Absolute and lexically normalised ("a/../b" -> "b"); relative paths are
// taken against the working directory. The file need not exist.
JString sp_GetFullPath(const char* path);
JString sp_CleanPath(const char* path);
// "dir/name.ext" -> "name.ext"
JString sp_GetFileName(const char* path);
// "dir/name.ext" -> "dir"; "name" -> ""; "/name" -> "/"
JString sp_GetDirFromPath(const char* path);
// Splits into drive (always empty on Linux), folder (ending in "/" when
// not empty), base name and extension (with its "."). Null outputs skipped.
void sp_SplitPath(const char* path, JString* drive, JString* folder, JString* base, JString* extension);
// Joins the parts: a "/" is put between folder and base when missing; an
// extension without a leading "." gets one.
JString sp_MakePath(const char* drive, const char* folder, const char* base, const char* extension);
bool sp_IsRelativePath(const char* path);
// Identity on Linux (kept for the callers that convert).
JString sp_ConvertLocalToUnix(const char* path);
JString sp_ConvertUnixToLocal(const char* path);
bool sp_CaseSensitiveFiles();
// 0 when two paths name the same file.
int sp_ComparePaths(const char* a, const char* b);

bool sp_ExistFile(const char* path);  // a regular file
bool sp_ExistDir(const char* path);   // a folder
// Makes the folder and its parents; true when it exists afterwards.
bool sp_MakeTree(const char* path);
bool sp_ChangeDir(const char* path);
JString sp_GetCurrentDir();
// Names matching a pattern such as "/lib/models/*.lib" (glob), sorted:
// without folder, or full paths when `fullPaths`. Returns the count.
int sp_ListDirectory(const char* pattern, std::vector<JString>& names, bool fullPaths = false);
// Modification time in seconds since the epoch, -1 when unreadable.
int64_t sp_GetFileModifiedTime(const char* path);
// Free bytes on the file system of the path, negative when unknown.
double sp_GetFreeDiskSpace(const char* path);
bool sp_DirectoryIsWriteable(const char* path);

// Restores the working directory on destruction.
class SaveDirectory {
public:
    SaveDirectory();
    ~SaveDirectory();
    SaveDirectory(const SaveDirectory&) = delete;
    SaveDirectory& operator=(const SaveDirectory&) = delete;

private:
    JString saved_;
};
