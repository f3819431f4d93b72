// Line sources: the include stack, library sections and encrypted blocks.
#include "netlist/Source.h"

#include <unistd.h>

#include <cstring>

#include "netlist/DialectTranslate.h"
#include "netlist/LineClassifier.h"
#include "netlist/PreprocessFile.h"
#include "netlist/TextUtil.h"
#include "platform/brismol/Options.h"
#include "platform/brismol/Paths.h"
#include "platform/brismol/SpiceStream.h"

// Turns netlist text into classified logical lines, one per call of next(). A stack of frames
// holds the open file, section or string list; readRaw() reads from the top frame and drops
// exhausted ones, so the includer resumes after its include line. next() strips comments,
// classifies the line and hands controls to handleInclude(), handleLib() or readEncryptedBlock(),
// which push a frame or fill a queue that the next calls empty first. Errors travel on the line
// itself, so reading goes on after a failed control. The three constructors at the end differ in
// the first frame they push.
static MakeOption enableEncryptionOption("EnableEncryption", false);

namespace {

// Process-wide and not owned here: the installer keeps the object alive while it is set. While it
// is null, encrypted blocks end as line errors.
EncryptionDecoder* gDecoder = nullptr;

// Lines longer than kSpiceMaxLineLength are refused: nothing in a netlist
// needs more, and a file of garbage without line ends must not become one
// huge line that every later step scans. The stream cuts them one past it.
constexpr size_t kMaxLineLength = kSpiceMaxLineLength;

// A system failure needs the kind and name put around its reason, while for the other refusals the
// stream's text is the whole message. That text goes through "%s", so a percent sign in a file
// name is not taken as a format.
void reportOpenFailure(NetlistLine& line, const char* kind, const JString& word, const NewSpiceStream& stream) {
    const JString shown = net_Excerpt(word, 200);
    const JString reason = stream.openFailureText(shown.c_str());
    if (stream.openFailure() == NewSpiceStream::OpenFailure::System)
        net_ReportLineError(line, "Cannot open %s file '%s': %s", kind, shown.c_str(), reason.c_str());
    else
        net_ReportLineError(line, "%s", reason.c_str());
}

// Gives the dialect number a "*#" comment selects, or -1 when the comment selects none and the
// current dialect must stay. Blanks after the mark are optional: "*# pspice" and "*#pspice" both
// give 1.
int dialectOfComment(const JString& text) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (p[0] != '*' || p[1] != '#') return -1;
    p += 2;
    while (*p == ' ' || *p == '\t') ++p;
    const char* e = p;
    while (*e && *e != ' ' && *e != '\t') ++e;
    const std::string_view word(p, static_cast<size_t>(e - p));
    if (net_EqualNoCase(word, "native") || net_EqualNoCase(word, "halvern")) return 0;
    if (net_EqualNoCase(word, "pspice")) return 1;
    if (net_EqualNoCase(word, "hspice")) return 2;
    return -1;
}

// The words after a dot keyword, quotes removed from the first (a path).
std::vector<JString> controlWords(const JString& text) {
    std::vector<JString> words;
    net_SplitWords(text.c_str(), words);
    if (!words.empty()) words.erase(words.begin());
    // Every word loses its matching outer quotes, not only the path, so a quoted section name
    // compares equal to a plain one. A lone quote character is left, since the length must be at
    // least 2.
    for (JString& w : words) {
        if (w.length() >= 2 && (w[0] == '"' || w[0] == '\'') && w[w.length() - 1] == w[0])
            w = w.substr(1, w.length() - 2);
    }
    return words;
}

// End-of-line comments end a physical line, not the logical one: strip
// them piece by piece. Most lines have no comment marker and are left as
// they are, not copied.
void stripComments(JString& text, const std::vector<size_t>& pieces) {
    // `pieces` holds the offsets in `text` where physical lines start. With offsets 0 and 12 in a
    // text of 20 characters, [0,12) and [12,20) are stripped apart, so a comment on the first does
    // not swallow the second.
    if (pieces.size() <= 1) {
        if (net_HasCommentMarker(text.view())) text = net_StripInlineComment(text);
        return;
    }
    JString out;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const size_t from = pieces[i];
        const size_t to = i + 1 < pieces.size() ? pieces[i + 1] : text.length();
        JString piece = net_StripInlineComment(text.substr(from, to - from));
        out += piece;
    }
    text = std::move(out);
}

// The id is what follows the first colon, trimmed; a marker without a colon gives an empty id.
JString encryptionId(const JString& text) {
    const long colon = text.find(':');
    JString id = colon >= 0 ? text.substr(static_cast<size_t>(colon) + 1) : JString();
    id.trim();
    return id;
}

}  // namespace

// Returns the previous decoder so that a caller can put it back; null uninstalls.
EncryptionDecoder* net_SetEncryptionDecoder(EncryptionDecoder* decoder) {
    EncryptionDecoder* old = gDecoder;
    gDecoder = decoder;
    return old;
}

// One level of the include stack: where its lines come from, and the state that ends with it. A
// dialect change inside an included file is forgotten when its frame is popped.
struct Source::Frame {
    std::unique_ptr<NewSpiceStream> stream;
    JString path;      // full path; empty for lines given as strings
    JString fileName;  // the name lines carry
    JString folder;    // base of relative includes
    // When not empty, ".endl" ends this frame, and a ".lib" with a single word is taken as the
    // start of the following section.
    JString section;   // the .lib section read; empty for a whole file
    int dialect = 0;
    // Makes the next read take one physical line, so that a title is not joined with a
    // continuation line after it.
    bool titlePending = false;
    JString wantedName;  // definition streams: the name to read under
    // True means there is no name left to replace. Only a definition stream with a wanted name
    // starts with false.
    bool headerSeen = true;
    bool library = false;
};

Source::Source(const SourceOptions& options) : options_(options) {}
Source::~Source() = default;

void Source::pushFrame(std::unique_ptr<Frame> frame) { frames_.push_back(std::move(frame)); }

// The byte budget is shared by all files of this source and never given back when a frame ends, so
// a file included twice counts twice. With a limit of 100 and 70 read, the next file may have 30.
// The test before the subtraction keeps the unsigned difference from wrapping.
std::unique_ptr<NewSpiceStream> Source::openFile(const char* path, long startOffset, long endOffset) {
    const size_t left = bytesRead_ < options_.maxBytes ? options_.maxBytes - bytesRead_ : 0;
    auto stream = std::make_unique<NewSpiceStream>(path, startOffset, endOffset, left);
    if (stream->isOpen()) bytesRead_ += stream->size();
    return stream;
}

JString Source::currentFile() const { return frames_.empty() ? JString() : frames_.back()->fileName; }

int Source::includeDepth() const { return frames_.empty() ? 0 : static_cast<int>(frames_.size()) - 1; }

NetlistLinePtr Source::next() {
    auto line = std::make_shared<NetlistLine>();
    if (!next(*line)) return nullptr;
    return line;
}

// Gets the next line of the innermost frame that still has one, with file, number and dialect set
// but not yet classified. False means that the whole stack is used up.
bool Source::readRaw(NetlistLine& line) {
    while (!frames_.empty()) {
        Frame& f = *frames_.back();
        JString text;
        int number = 0;
        bool got;
        pieces_.assign(1, 0);
        if (f.titlePending) {
            got = f.stream->getPhysical(text, number);
        } else {
            got = f.stream->gets(text, number, pieces_);
        }
        if (!got) {
            // This destroys the frame `f` refers to, so the loop must start again before anything
            // else is read from it.
            frames_.pop_back();
            continue;
        }
        line = NetlistLine();
        line.fileName = f.fileName;
        line.lineNumber = number;
        line.dialect = f.dialect;
        if (f.library) line.flags |= NetlistLine::Library;
        // The stream cuts at one character past the limit, so a longer length is the sign of a cut
        // line. The "*" as working text makes next() pass it on as a comment, with its error,
        // instead of classifying it.
        if (text.length() > kMaxLineLength) {
            line.firstReadText = text.substr(0, 200);
            line.workingText = "*";
            line.tokenId = TokComment;
            net_ReportLineError(line, "Line too long (more than %zu characters)", kMaxLineLength);
            return true;
        }
        if (net_HasControlCharacters(text.view())) {
            // The end-of-file mark of old DOS editors ends the text.
            if (JString(text).trim() == "\x1a") continue;
            net_BlankControlCharacters(text);
            line.firstReadText = text;
            line.workingText = text;
            const char* p = text.c_str();
            while (*p == ' ' || *p == '\t') ++p;
            // In a comment they change nothing the reader sees.
            if (*p == '*')
                net_ReportLineWarning(line, "Line contains characters that are not text");
            else
                net_ReportLineError(line, "Line contains characters that are not text");
        } else {
            line.firstReadText = text;
            line.workingText = text;
        }
        // The title is marked as a comment and next() returns it at once, so a title that looks
        // like a device or a control is not acted on.
        if (f.titlePending) {
            f.titlePending = false;
            line.flags |= NetlistLine::Title;
            line.tokenId = TokComment;
            return true;
        }
        return true;
    }
    return false;
}

bool Source::next(NetlistLine& line) {
    for (;;) {
        // Lines decoded from an encrypted block go out before anything more is read from the
        // frames, which keeps them at the place of the block.
        if (pendingNext_ < pending_.size()) {
            line = std::move(pending_[pendingNext_++]);
            if (pendingNext_ == pending_.size()) {
                pending_.clear();
                pendingNext_ = 0;
            }
            return true;
        }
        if (endSeen_ || !readRaw(line)) return false;
        if (line.flags & NetlistLine::Title) return true;

        // Blank lines carry nothing; comments are kept for the listing.
        const char* p = line.workingText.c_str();
        while (*p == ' ' || *p == '\t' || *p == '\f' || *p == '\v') ++p;
        // A blank line with an error must still go out, or its message would be lost: a line of
        // nothing but control characters ends up here once they are blanked.
        if (*p == 0 && !line.hasError()) continue;
        if (*p == '*') {
            line.tokenId = TokComment;
            const int d = dialectOfComment(line.workingText);
            // The new dialect applies from the following line on, as this one has already been
            // given the old. Files included later from this frame inherit it.
            if (d >= 0 && !frames_.empty()) frames_.back()->dialect = d;
            return true;
        }
        // Lines starting with '-' keep their text whole: the markers of encrypted blocks begin
        // this way, and the block id is read from that text.
        if (*p != '-') stripComments(line.workingText, pieces_);
        net_ClassifyLine(line);

        // Valid after the switch only because the cases that push or pop frames all return or
        // continue.
        Frame* frame = frames_.empty() ? nullptr : frames_.back().get();
        switch (line.tokenId) {
        case TokInclude: handleInclude(line); return true;
        case TokLib: handleLib(line); return true;
        case TokEndl:
            // Outside a section there is nothing to end, and the line is just handed on.
            if (frame && !frame->section.empty()) frames_.pop_back();
            return true;
        case TokEnd:
            // With a single frame left this is the end of the netlist. The frames are dropped and
            // later calls return false, even if text follows.
            if (frames_.size() <= 1) {
                endSeen_ = true;
                frames_.clear();
                return true;
            }
            // The end of an included file: its own lines stop here.
            frames_.pop_back();
            continue;
        case TokEncryptStart: readEncryptedBlock(line); return true;
        case TokEncryptEnd: net_ReportLineError(line, "End of encrypted block without its start"); return true;
        default: break;
        }
        // Only the first header is considered, and it counts as seen even when its name already
        // matches. Models and subcircuits nested in the definition therefore keep their names.
        if (frame && !frame->headerSeen && (line.tokenId == TokModel || line.tokenId == TokSubckt)) {
            frame->headerSeen = true;
            std::vector<JString> words;
            net_SplitWords(line.workingText.c_str(), words);
            if (words.size() >= 2 && !words[1].equalsNoCase(frame->wantedName)) {
                // Keep everything after the name as written.
                const char* t = line.workingText.c_str();
                while (*t == ' ' || *t == '\t') ++t;
                // The search starts behind the keyword, because the name may also occur in it: in
                // ".model d D(IS=1)" the "d" of ".model" would be found first.
                const char* n = std::strstr(t + words[0].length(), words[1].c_str());
                JString renamed = words[0];
                renamed += " ";
                renamed += frame->wantedName;
                if (n) renamed += n + words[1].length();
                line.workingText = renamed;
            }
        }
        // Comes after the renaming, so a translation works on the final text.
        if (options_.translate && (net_IsDeviceToken(line.tokenId))) net_TranslateLine(line);
        return true;
    }
}

namespace {

// Macros are expanded first, since the result may be an absolute path that must not get the folder
// in front. "models/a.lib" in "/proj" becomes "/proj/models/a.lib". The full, cleaned form is what
// the recursion checks compare.
JString resolvePath(const JString& word, const JString& folder) {
    JString path = sp_TranslateLogicalPath(word.c_str());
    if (sp_IsRelativePath(path.c_str()) && !folder.empty()) path = folder + "/" + path;
    return sp_CleanPath(sp_GetFullPath(path.c_str()).c_str());
}

}  // namespace

// Pushes a frame for the named file. On failure the stack is unchanged, the error sits on the
// include line and reading continues with the line after it.
bool Source::handleInclude(NetlistLine& line) {
    const std::vector<JString> words = controlWords(line.workingText);
    if (words.empty()) {
        net_ReportLineError(line, "Missing file name in include control");
        return false;
    }
    const JString folder = frames_.empty() ? JString() : frames_.back()->folder;
    const JString path = resolvePath(words[0], folder);
    // The top frame is not counted: with a limit of 32, a stack of 32 frames may still grow to 33,
    // and the next include is refused.
    if (static_cast<int>(frames_.size()) > options_.maxIncludeDepth) {
        net_ReportLineError(line, "Include nesting too deep (more than %d levels) at '%s'", options_.maxIncludeDepth,
                            net_Excerpt(words[0]).c_str());
        return false;
    }
    for (const auto& f : frames_) {
        // Only frames still open are compared, so including a file twice in a row is allowed.
        // String lists have no path and section frames hold just a part of their file, so neither
        // counts here; the depth limit bounds such chains.
        if (!f->path.empty() && f->section.empty() && sp_ComparePaths(f->path.c_str(), path.c_str()) == 0) {
            net_ReportLineError(line, "Recursive include of file '%s'", net_Excerpt(words[0], 200).c_str());
            return false;
        }
    }
    // Opened before preprocessing, so that a file that cannot be opened or exceeds the budget is
    // refused before the preprocessor is given its path.
    auto stream = openFile(path.c_str());
    if (!stream->isOpen()) {
        reportOpenFailure(line, "include", words[0], *stream);
        return false;
    }
    // An included file with directives of its own is preprocessed as the
    // top file is: its lines, with its own line numbers, replace the file's.
    std::vector<JString> preprocessed;
    std::vector<std::string> errors;
    switch (pre_PreprocessNetlistFile(path.str(), false, preprocessed, errors)) {
    case PreprocessFileResult::Failed:
        for (const std::string& e : errors) net_ReportLineError(line, "%s", e.c_str());
        return false;
    case PreprocessFileResult::Done: {
        std::string joined;
        for (const JString& l : preprocessed) {
            joined += l.str();
            joined += '\n';
        }
        stream = std::make_unique<NewSpiceStream>(NewSpiceStream::fromText(std::move(joined)));
        break;
    }
    // The stream opened above is read as it is.
    case PreprocessFileResult::NotNeeded: break;
    }
    auto frame = std::make_unique<Frame>();
    frame->stream = std::move(stream);
    frame->path = path;
    frame->fileName = path;
    frame->folder = sp_GetDirFromPath(path.c_str());
    frame->dialect = frames_.empty() ? 0 : frames_.back()->dialect;
    // Passed down so that files included from a library definition give library lines too.
    frame->library = frames_.empty() ? false : frames_.back()->library;
    pushFrame(std::move(frame));
    return true;
}

// The number of words and the current frame decide the meaning: ".lib a.lib tt" opens a section,
// ".lib a.lib" records a library, and ".lib tt" while a section is being read means that its
// ".endl" was left out.
bool Source::handleLib(NetlistLine& line) {
    const std::vector<JString> words = controlWords(line.workingText);
    if (words.empty()) {
        net_ReportLineError(line, "Missing file name in .lib control");
        return false;
    }
    const JString folder = frames_.empty() ? JString() : frames_.back()->folder;
    const JString path = resolvePath(words[0], folder);
    if (words.size() == 1 && !frames_.empty() && !frames_.back()->section.empty()) {
        // Inside a section this opens the next section: the one being read
        // lacks its .endl. Reading on would take the next section's
        // definitions as well.
        net_ReportLineError(line, "Missing .endl for section '%s' before '%s'",
                            net_Excerpt(frames_.back()->section).c_str(), net_Excerpt(line.workingText).c_str());
        frames_.pop_back();
        return false;
    }
    if (words.size() == 1) {
        // A library searched for definitions the netlist lacks.
        if (!sp_ExistFile(path.c_str())) {
            // Something that is there but no file (a device, a FIFO) is
            // never read.
            if (::access(path.c_str(), F_OK) == 0) {
                net_ReportLineError(line, "'%s' is not a regular file", net_Excerpt(words[0], 200).c_str());
                return false;
            }
            net_ReportLineWarning(line, "Library file '%s' not found", net_Excerpt(words[0], 200).c_str());
        }
        // A library that was not found is recorded as well; it only got a warning.
        libraryFiles_.push_back(path);
        return true;
    }
    const JString& section = words[1];
    if (static_cast<int>(frames_.size()) > options_.maxIncludeDepth) {
        net_ReportLineError(line, "Include nesting too deep (more than %d levels) at '%s'", options_.maxIncludeDepth,
                            net_Excerpt(words[0]).c_str());
        return false;
    }
    for (const auto& f : frames_) {
        // Both section and path must match, so a section may pull in another section of its own
        // file.
        if (f->section.equalsNoCase(section) && sp_ComparePaths(f->path.c_str(), path.c_str()) == 0) {
            net_ReportLineError(line, "Recursive .lib section '%s' of '%s'", net_Excerpt(section).c_str(),
                                net_Excerpt(words[0], 200).c_str());
            return false;
        }
    }
    auto stream = openFile(path.c_str());
    if (!stream->isOpen()) {
        reportOpenFailure(line, "library", words[0], *stream);
        return false;
    }
    // Find the section's opening ".lib <section>" line; the frame starts
    // after it and ends at its ".endl".
    JString text;
    int number = 0;
    bool found = false;
    while (stream->gets(text, number)) {
        const char* p = text.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '.' || net_ClassifyText(p) != TokLib) continue;
        const std::vector<JString> w = controlWords(JString(p));
        // Only a ".lib" with a single word opens a section. A line such as ".lib other.lib tt" in
        // the library refers to another file and is passed over.
        if (w.size() == 1 && w[0].equalsNoCase(section)) {
            found = true;
            break;
        }
    }
    if (!found) {
        net_ReportLineError(line, "Section '%s' not found in library file '%s'", net_Excerpt(section).c_str(),
                            net_Excerpt(words[0], 200).c_str());
        return false;
    }
    // A section with directives of its own is preprocessed as an included
    // file is: its lines, with their own line numbers, up to its .endl.
    const int first = number + 1;
    std::vector<JString> lines;
    bool directives = false;
    JString endl;
    // Collects the section as physical lines, leaving continuation lines unjoined for the stream
    // built from them below. Without an ".endl" this runs to the end of the file, and next()
    // reports the fault when it meets the next section's ".lib".
    while (stream->getPhysical(text, number)) {
        lines.resize(static_cast<size_t>(number - first));  // lines passed over stay, blank
        const char* p = text.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '.' && net_ClassifyText(p) == TokEndl) {
            endl = text;
            break;
        }
        directives = directives || pre_IsDirectiveLine(text);
        lines.push_back(text);
    }
    int firstLine = first;
    if (directives) {
        // Blank lines before the section keep the preprocessor's line numbers.
        lines.insert(lines.begin(), static_cast<size_t>(first - 1), JString());
        std::vector<JString> preprocessed;
        std::vector<std::string> errors;
        if (pre_PreprocessNetlistLines(lines, path.str(), preprocessed, errors) == PreprocessFileResult::Failed) {
            for (const std::string& e : errors) net_ReportLineError(line, "%s", e.c_str());
            return false;
        }
        lines = std::move(preprocessed);
        firstLine = 1;
    }
    std::string joined;
    for (const JString& l : lines) {
        joined += l.str();
        joined += '\n';
    }
    // The ".endl" was kept apart from the preprocessor and goes back as the last line, because
    // next() ends the section frame when it meets it.
    if (!endl.empty()) joined += endl.str() + '\n';
    stream = std::make_unique<NewSpiceStream>(NewSpiceStream::fromText(std::move(joined)));
    stream->setFirstLine(firstLine);
    auto frame = std::make_unique<Frame>();
    frame->stream = std::move(stream);
    frame->path = path;
    frame->fileName = path;
    frame->folder = sp_GetDirFromPath(path.c_str());
    frame->section = section;
    frame->dialect = frames_.empty() ? 0 : frames_.back()->dialect;
    pushFrame(std::move(frame));
    return true;
}

// Decodes the whole block at once into the pending queue. The start line itself is returned first,
// marked hidden, and also carries any error of the block as a whole.
void Source::readEncryptedBlock(NetlistLine& line) {
    line.flags |= NetlistLine::Hidden;
    const JString id = encryptionId(line.workingText);
    if (frames_.empty()) return;
    Frame& f = *frames_.back();
    std::vector<JString> cipher;
    JString text;
    int number = 0;
    bool closed = false;
    // Read as physical lines, so that cipher text is not joined by the rules for continuation
    // lines.
    while (f.stream->getPhysical(text, number)) {
        if (net_ClassifyText(text.c_str()) == TokEncryptEnd) {
            closed = true;
            break;
        }
        cipher.push_back(text);
    }
    if (!closed) {
        net_ReportLineError(line, "Encrypted block '%s' has no end", net_Excerpt(id).c_str());
        return;
    }
    std::vector<JString> plain;
    JString error;
    // The option is tested before the decoder is touched, and all three failures give the same
    // message.
    if (!sp_GetBoolOption("EnableEncryption") || !gDecoder || !gDecoder->decode(id, cipher, plain, error)) {
        net_ReportLineError(line, "Encrypted block '%s' cannot be read", net_Excerpt(id).c_str());
        return;
    }
    // The plain text is read as lines of the block, numbered from the
    // start frame; they are hidden wherever they go.
    std::string joined;
    for (const JString& p : plain) {
        joined += p.str();
        joined += '\n';
    }
    NewSpiceStream stream = NewSpiceStream::fromText(std::move(joined));
    stream.setFirstLine(line.lineNumber + 1);
    while (stream.gets(text, number)) {
        NetlistLine hidden;
        hidden.fileName = line.fileName;
        hidden.lineNumber = number;
        hidden.dialect = f.dialect;
        hidden.flags = NetlistLine::Hidden | (line.flags & NetlistLine::Library);
        if (net_HasControlCharacters(text.view())) net_BlankControlCharacters(text);
        hidden.firstReadText = text;
        hidden.workingText = net_StripInlineComment(text);
        const char* p = hidden.workingText.c_str();
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == 0) continue;
        net_ClassifyLine(hidden);
        // Queued lines bypass the switch in next(), so these controls would not be carried out.
        // Translation has to be done here for the same reason.
        if (hidden.tokenId == TokInclude || hidden.tokenId == TokLib || hidden.tokenId == TokEncryptStart ||
            hidden.tokenId == TokEnd) {
            net_ReportLineError(hidden, "Control not allowed in an encrypted block");
        } else if (options_.translate && net_IsDeviceToken(hidden.tokenId)) {
            net_TranslateLine(hidden);
        }
        // Must come after the checks and the translation, so that messages they attached are
        // covered too.
        net_MaskHiddenMessage(hidden);
        pending_.push_back(std::move(hidden));
    }
}

// When the file does not open, no frame is pushed and next() returns false from the start;
// isOpen() tells this from an empty file.
FileSource::FileSource(const char* path, const SourceOptions& options) : Source(options) {
    const JString full = sp_CleanPath(sp_GetFullPath(sp_TranslateLogicalPath(path ? path : "").c_str()).c_str());
    auto stream = openFile(full.c_str());
    if (!stream->isOpen()) {
        openFailure_ = stream->openFailure();
        if (openFailure_ == NewSpiceStream::OpenFailure::System)
            openError_.sprintf("Cannot open file '%s': %s", path ? path : "", std::strerror(stream->lastError()));
        else
            openError_ = stream->openFailureText(path ? path : "");
        return;
    }
    open_ = true;
    auto frame = std::make_unique<Frame>();
    frame->stream = std::move(stream);
    frame->path = full;
    frame->fileName = full;
    frame->folder = sp_GetDirFromPath(full.c_str());
    frame->titlePending = options.firstLineIsTitle;
    pushFrame(std::move(frame));
}

// The strings are joined into one text and read like a file, so logical lines can span several of
// them. The frame's path stays empty, which keeps it out of the recursive include check.
StringListSource::StringListSource(const std::vector<JString>& lines, const char* fileName, const char* baseFolder,
                                   const SourceOptions& options)
    : Source(options) {
    std::string joined;
    for (const JString& l : lines) {
        joined += l.str();
        joined += '\n';
    }
    auto frame = std::make_unique<Frame>();
    frame->stream = std::make_unique<NewSpiceStream>(NewSpiceStream::fromText(std::move(joined)));
    frame->fileName = fileName ? fileName : "";
    frame->folder = baseFolder && *baseFolder ? JString(baseFolder) : sp_GetCurrentDir();
    frame->titlePending = options.firstLineIsTitle;
    pushFrame(std::move(frame));
}

// Reads just the given byte range, and next() swaps in the wanted name when it meets the header.
DefinitionStream::DefinitionStream(const char* path, long startOffset, long endOffset, int firstLine,
                                   const char* wantedName, const SourceOptions& options)
    : Source(options) {
    auto stream = openFile(path, startOffset, endOffset);
    if (!stream->isOpen()) return;
    open_ = true;
    // The range starts in the middle of the file, so the stream has to be told which line that is.
    stream->setFirstLine(firstLine);
    auto frame = std::make_unique<Frame>();
    frame->stream = std::move(stream);
    frame->path = path;
    frame->fileName = path;
    frame->folder = sp_GetDirFromPath(path);
    frame->wantedName = wantedName ? wantedName : "";
    // Without a wanted name the header counts as seen, which turns the renaming off.
    frame->headerSeen = frame->wantedName.empty();
    frame->library = true;
    pushFrame(std::move(frame));
}
