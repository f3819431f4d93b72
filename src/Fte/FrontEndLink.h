// The link to the front end as the shell and the tests see it. The send
// functions the rest of the engine uses are declared in Fte.h.
#pragma once

#include "platform/brismol/DataMessage.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Whether "GuiStart" (or "ConsoleStart") left a link open; when not, why.
bool fte_HasFrontEndLink();
const std::string& fte_GetFrontEndLinkError();
DataMessageTranceiver* fte_GetFrontEndLink();
// Set once the front end ended the link; never cleared.
bool fte_FrontEndQuit();
// Handles what the front end sent, without waiting (the run-status poll).
void fte_ServeFrontEndLink();
// The three texts of a command message (type 1): false, and nothing set,
// unless the message holds exactly them and its size field is its size.
bool fte_ReadCommandMessage(const uint8_t* message, size_t size, std::string& line, std::string& folder,
                            std::string& mode);
// Called when the front end ends the link (the shell quits its event loop).
using FteLinkQuitHandler = void (*)();
void fte_SetLinkQuitHandler(FteLinkQuitHandler handler);
