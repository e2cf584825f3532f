// The program log and path conversion.
//
// WriteLog appends one line to Debug.log in the work folder:
//   "<source>(<line>): <word> :<text>" and a single line feed,
// with the word "warning" for level 0, "error" for 1, "message" for 2, "unknow_0" to
// "unknow_4" for levels 3 to 7 and "unknow" for every other level. The file is 8-bit text:
// every character outside ASCII is written as "_". It is opened and closed for every
// line, so the log survives a crash up to the last line written; when it cannot be
// opened (or the work folder is not known yet) the line is lost and WriteLog returns
// normally. One mutex orders whole lines from all threads. While DebugFlag is set, each
// line also goes to the debug output (standard error unless SetDebugOutput replaced it).
//
// ToNarrowPath is the one place where a path becomes the 8-bit text that the C file
// functions and the driver libraries take.
#pragma once

#include <wx/string.h>

#include <filesystem>
#include <functional>
#include <string>

void WriteLog(int level, const char *source, int line, const std::string &text);  // UTF-8 text
void WriteLog(int level, const char *source, int line, const char *text);         // UTF-8 text
void WriteLog(int level, const char *source, int line, const wxString &text);
// printf-style text.
void WriteLogF(int level, const char *source, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));

// Logs at the call site: TAVRO_LOG(2, "TavroScanner::Init-Start"),
// TAVRO_LOGF(1, "Error Code = %d", code).
#define TAVRO_LOG(level, text) WriteLog((level), __FILE__, __LINE__, (text))
#define TAVRO_LOGF(level, ...) WriteLogF((level), __FILE__, __LINE__, __VA_ARGS__)

// Appends an already formatted line (used by WriteLog; the line feed is added here).
void AppendDebugLog(int level, const std::string &line);

// The source path of a log line: no absolute build folders (file name only) and no
// leading "./" or "../".
std::string LogSourceName(const char *source);
// The formatted line for a level, before the ASCII conversion.
std::string FormatLogLine(int level, const char *source, int line, const std::string &text);
// UTF-8 text as 8-bit text: every character outside ASCII becomes one "_".
std::string ToAsciiText(const std::string &utf8);

// Where the debug mirror goes; an empty function restores standard error.
void SetDebugOutput(std::function<void(const std::string &)> output);

// The 8-bit form of a path for the file functions (serialised by its own mutex).
std::string ToNarrowPath(const wxString &path);
std::string ToNarrowPath(const std::filesystem::path &path);

// Whether a file the program reads whole (a settings or language file) is a plain file
// there; anything else is refused, and logged when something else is there: a folder in
// its place opens but fails its first read, and a named pipe or a device holds the reader at
// its opening or never ends.
bool IsReadableFile(const std::string &narrowPath);
