// The project the front end has open: while one is, the configuration
// store is the one of the project file.
#pragma once

// Opens the project file: its absolute path must name a regular file that
// opens for reading (or, with `forWriting`, for writing). On success the
// configuration level is raised when it is 0, the configuration location
// becomes "PATH;" + the absolute path, and the "ProjectChange" hooks run
// with that path. `status`: 0, or 2 when the file cannot be opened (nothing
// else changes). True when the status is 0.
bool fe_OpenProject(const char* projectFile, int* status, bool forWriting);

// Closes the project: "ProjectChange" runs with an empty text and the
// configuration level is lowered (which restores the location from before
// the project). `status`: 0, or 3 when no project is open (level 0 or less;
// nothing runs). True when the status is 0.
bool fe_CloseProject(int* status);
