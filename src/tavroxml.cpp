// TavroXml and TavroXmlNode over TinyXML.
#include "tavroxml.h"

#include <tinyxml.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tavrolog.h"
#include "tavrostatefile.h"

// Each character outside ASCII gives one "_", so names that differ only there fall together: "ä1"
// and "ö1" both become "_1".
std::string ToXmlName(const wxString &name) {
  std::string out;
  out.reserve(name.length());
  for (wxUniChar c : name) out.push_back(c.GetValue() < 0x80 ? static_cast<char>(c.GetValue()) : '_');
  return out;
}

namespace {
wxString FromUtf8(const char *text) {
  return text ? wxString::FromUTF8(text) : wxString();
}
}  // namespace

wxString TavroXmlNode::GetName() const {
  return m_pElement ? FromUtf8(m_pElement->Value()) : wxString();
}

TavroXmlNode TavroXmlNode::AddChild(const wxString &name) {
  if (!m_pElement) return TavroXmlNode();
  TiXmlElement child(ToXmlName(name).c_str());
  // InsertEndChild stores a copy of the local element, so the returned handle must point at that
  // copy, which the document owns.
  return TavroXmlNode(m_pElement->InsertEndChild(child)->ToElement());
}

void TavroXmlNode::GetChildren(const wxString &name, std::vector<TavroXmlNode> &list) const {
  if (!m_pElement) return;
  // The wanted name goes through the same mapping as in AddChild; otherwise a name with a
  // character outside ASCII would not be found again.
  std::string wanted = ToXmlName(name);
  for (TiXmlElement *e = m_pElement->FirstChildElement(); e; e = e->NextSiblingElement())
    if (e->ValueStr() == wanted) list.emplace_back(e);
}

TavroXmlNode TavroXmlNode::GetChild(const wxString &name) const {
  if (!m_pElement) return TavroXmlNode();
  std::string wanted = ToXmlName(name);
  for (TiXmlElement *e = m_pElement->FirstChildElement(); e; e = e->NextSiblingElement())
    if (e->ValueStr() == wanted) return TavroXmlNode(e);
  return TavroXmlNode();
}

wxString TavroXmlNode::GetAttrString(const wxString &name, const wxString &defaultValue) const {
  const char *v = m_pElement ? m_pElement->Attribute(ToXmlName(name).c_str()) : nullptr;
  if (!v) return defaultValue;
  // A value that is not UTF-8 converts to nothing: it counts as missing.
  const wxString text = FromUtf8(v);
  // The test of *v keeps an attribute that is present but empty apart from one that failed to
  // convert: the first gives an empty string, the second the default.
  return text.empty() && *v ? defaultValue : text;
}

int TavroXmlNode::GetAttrInt(const wxString &name, int defaultValue) const {
  const char *v = m_pElement ? m_pElement->Attribute(ToXmlName(name).c_str()) : nullptr;
  // The default stands only for a missing attribute; "12px" reads as 12.
  return v ? std::atoi(v) : defaultValue;
}

float TavroXmlNode::GetAttrFloat(const wxString &name, float defaultValue) const {
  const char *v = m_pElement ? m_pElement->Attribute(ToXmlName(name).c_str()) : nullptr;
  return v ? static_cast<float>(std::atof(v)) : defaultValue;
}

void TavroXmlNode::SetAttr(const wxString &name, const wxString &value) {
  // TinyXML copies name and value, so both temporaries may end with this statement.
  if (m_pElement) m_pElement->SetAttribute(ToXmlName(name).c_str(), value.utf8_str().data());
}

// Constructor and destructor are defined here because unique_ptr needs the complete TiXmlDocument,
// which the header only declares.
TavroXml::TavroXml() = default;
TavroXml::~TavroXml() = default;

void TavroXml::Create(const wxString &version, const wxString &rootName, const wxString &encoding) {
  m_pDoc = std::make_unique<TiXmlDocument>();
  TiXmlDeclaration decl(ToXmlName(version).c_str(), ToXmlName(encoding).c_str(), "");
  m_pDoc->InsertEndChild(decl);
  TiXmlElement root(ToXmlName(rootName).c_str());
  m_pDoc->InsertEndChild(root);
}

TavroXmlNode TavroXml::GetRoot() const {
  return TavroXmlNode(m_pDoc ? m_pDoc->FirstChildElement() : nullptr);
}

bool TavroXml::Load(const wxString &path) {
  // The old document goes before the file is looked at, so even a failed load leaves earlier
  // TavroXmlNode handles dangling.
  m_pDoc = std::make_unique<TiXmlDocument>();
  const std::string narrow = ToNarrowPath(path);
  if (!IsReadableFile(narrow)) return false;
  std::ifstream in(narrow, std::ios::binary);
  if (!in) return false;
  std::string raw;
  try {
    raw.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception &e) {  // the stream reports a failed read by throwing
    TAVRO_LOGF(1, "%s: %s", narrow.c_str(), e.what());
    return false;
  }
  if (in.bad()) return false;
  // Line ends as TinyXML's own file reader gives them: CR LF and a lone CR become LF.
  std::string text;
  // The result is never longer than the input: the six bytes a CR LF b CR c become the five bytes
  // a LF b LF c.
  text.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\r') {
      text.push_back(raw[i]);
    } else {
      text.push_back('\n');
      // The bound check covers a CR that is the last byte.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    }
  }
  if (!ParseXmlDocument(*m_pDoc, std::move(text))) {
    TAVRO_LOGF(1, "%s: %s", ToNarrowPath(path).c_str(), m_pDoc->ErrorDesc());
    return false;
  }
  return true;
}

namespace {

// Builds the whole text in memory, so Save and SaveLater hand over the document as it stood at the
// call; a later change to the nodes does not reach the write.
std::string PrintedDocument(const TiXmlDocument &doc) {
  TiXmlPrinter printer;
  doc.Accept(&printer);
  return printer.Str();
}

}  // namespace

bool TavroXml::Save(const wxString &path, int *error) const {
  if (error) *error = 0;
  if (!m_pDoc) return false;
  return WriteStateFile(std::filesystem::path(path.utf8_string()), PrintedDocument(*m_pDoc), error);
}

void TavroXml::SaveLater(const wxString &path) const {
  if (m_pDoc) WriteStateFileLater(std::filesystem::path(path.utf8_string()), PrintedDocument(*m_pDoc));
}

namespace {

// Follows TinyXML's parser (UTF-8, white space condensed) step for step over the text,
// tracking only the open elements. Where the parser stops with an error the walk stops
// too; it never recurses.
class NestingWalk {
 public:
  // The whole walk runs in the constructor, after the members below have their initial values; no
  // pointer into the text is kept afterwards.
  NestingWalk(const char *text, int stopAbove) : m_stopAbove(stopAbove) { Run(text); }
  int Depth() const { return m_max; }

 private:
  using P = const char *;

  // The cast matters: a negative char handed to isspace is undefined behaviour.
  static bool Ws(char c) { return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r'; }
  // Bytes from 127 up count as letters, so the bytes of a multi-byte character pass in a name.
  static bool Alpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
  static bool AlphaNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }
  static bool Starts(P p, const char *tag) { return *p && std::strncmp(p, tag, std::strlen(tag)) == 0; }
  static bool StartsNoCase(P p, const char *tag) {
    if (!*p) return false;
    for (; *tag; ++p, ++tag) {
      auto lower = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        return u < 128 ? std::tolower(u) : u;
      };
      if (!*p || lower(*p) != lower(*tag)) return false;
    }
    return true;
  }
  static int Utf8Length(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 1;
  }
  // Gives null when called at the end of the text, but a pointer to the terminator when white
  // space runs up to the end. Callers therefore test both p and *p. A null argument passes
  // through, which lets a failed step end the walk.
  static P SkipWs(P p) {
    if (!p || !*p) return nullptr;
    while (*p) {
      const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
      // The byte order mark and the encoded U+FFFE and U+FFFF count as white space. The tests run
      // left to right, so a terminator after 0xEF stops the reading.
      if (u[0] == 0xEF &&
          ((u[1] == 0xBB && u[2] == 0xBF) || (u[1] == 0xBF && (u[2] == 0xBE || u[2] == 0xBF)))) {
        p += 3;
        continue;
      }
      if (!Ws(*p)) break;
      ++p;
    }
    return p;
  }
  static P ReadName(P p) {
    if (!*p || !(Alpha(static_cast<unsigned char>(*p)) || *p == '_')) return nullptr;
    while (*p &&
           (AlphaNum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-' || *p == '.' || *p == ':'))
      ++p;
    return p;
  }
  // One character of text: an entity, a UTF-8 sequence by its lead byte, or one byte.
  static P Char(P p) {
    // The following bytes are not checked. If the text ends in a lone 0xF0, the step of 4 lands on
    // the fourth padding zero from XmlParseBuffer, where the loop in Text ends.
    const int n = Utf8Length(static_cast<unsigned char>(*p));
    if (n > 1) return p + n;
    if (*p != '&') return p + 1;
    if (p[1] == '#' && p[2]) {
      const bool hex = p[2] == 'x';
      if (hex && !p[3]) return nullptr;
      P q = std::strchr(p + (hex ? 3 : 2), ';');
      if (!q) return nullptr;
      P end = q + 1;
      // Checks the digits backwards from the ";" to the mark: for "&#65;" it sees 5, then 6, and
      // stops at "#". Any other character in between is an error.
      for (--q; *q != (hex ? 'x' : '#'); --q)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(*q))
                  : std::isdigit(static_cast<unsigned char>(*q))))
          return nullptr;
      return end;
    }
    for (const char *e : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"})
      if (std::strncmp(p, e, std::strlen(e)) == 0) return p + std::strlen(e);
    // An unknown entity such as "&nbsp;" is no error; only its "&" is stepped over.
    return p + 1;
  }
  // Text up to and over the end mark; null at the end of the text. Element text steps
  // over white space a byte at a time, attribute values read every byte as a character.
  static P Text(P p, const char *end, bool elementText = false) {
    while (p && *p && !Starts(p, end)) p = elementText && Ws(*p) ? p + 1 : Char(p);
    if (!p || !*p) return nullptr;
    return p + std::strlen(end);
  }
  static P Attribute(P p) {
    p = SkipWs(p);
    if (!p) return nullptr;
    p = ReadName(p);
    if (!p || !*p) return nullptr;
    p = SkipWs(p);
    if (!p || *p != '=') return nullptr;
    p = SkipWs(p + 1);
    if (!p) return nullptr;
    if (*p == '\'' || *p == '"') return Text(p + 1, *p == '"' ? "\"" : "'");
    // An unquoted value ends at white space, "/" or ">", and a quote inside it is an error. In
    // a=b/c the value is b, and StartTag then fails on the "/" without ">".
    while (*p && !Ws(*p) && *p != '/' && *p != '>') {
      if (*p == '\'' || *p == '"') return nullptr;
      ++p;
    }
    return p;
  }
  static P Declaration(P p) {
    p += 5;
    while (p && *p) {
      if (*p == '>') return p + 1;
      p = SkipWs(p);
      if (!p) return nullptr;
      if (StartsNoCase(p, "version") || StartsNoCase(p, "encoding") || StartsNoCase(p, "standalone")) {
        p = Attribute(p);
      } else {
        while (*p && *p != '>' && !Ws(*p)) ++p;
      }
    }
    return nullptr;
  }
  static P Skip(P p, const char *end) {
    while (*p && !Starts(p, end)) ++p;
    return *p ? p + std::strlen(end) : nullptr;
  }

  void Run(P p) {
    p = SkipWs(p);
    while (p && *p) {
      if (*p != '<') {
        if (m_open.empty()) return;  // text outside the root ends the document
        p = Text(p, "<", true);
        if (!p) return;
        // Text has stepped over the "<"; the next round needs it to recognise the markup.
        --p;  // at the '<'
      } else if (!m_open.empty() && p[1] == '/') {
        // The parser takes white space between a close's name and its '>'.
        const std::string &name = m_open.back();
        // Only the beginning is compared here: with "a" open, "</ab>" passes this test and fails
        // at the next one, since "b" is not ">".
        if (std::strncmp(p + 2, name.c_str(), name.size()) != 0) return;
        p = SkipWs(p + 2 + name.size());
        if (!p || *p != '>') return;
        ++p;
        // The reference name points into m_open, so the pop must follow its last use.
        m_open.pop_back();
      } else if (StartsNoCase(p, "<?xml")) {
        p = Declaration(p);
      } else if (Starts(p, "<!--")) {
        p = Skip(p + 4, "-->");
      } else if (Starts(p, "<![CDATA[")) {
        p = Skip(p + 9, "]]>");
      } else if (p[1] == '!' || !(Alpha(static_cast<unsigned char>(p[1])) || p[1] == '_')) {
        // Takes other markup up to the first ">", including a close tag while nothing is open.
        // Comments and CDATA sections must be tested before this, since they may contain ">"
        // themselves.
        p = Skip(p + 1, ">");
      } else {
        // Counted before the tag is read, so that empty elements count too: in "<a><b/></a>" b has
        // depth 2 although it is never pushed.
        const int depth = static_cast<int>(m_open.size()) + 1;
        if (depth > m_max) m_max = depth;
        if (m_max > m_stopAbove) return;
        p = StartTag(p);
      }
      // A null from a failed step stays null here and ends the loop; the depth reached so far
      // stands.
      p = SkipWs(p);
    }
  }
  // Reads a start tag; an element with content is pushed, an empty one is done.
  P StartTag(P p) {
    p = SkipWs(p + 1);
    if (!p) return nullptr;
    P name = p;
    p = ReadName(p);
    if (!p || !*p) return nullptr;
    // The name is kept so that Run can match the close tag against the innermost open element.
    const std::string tag(name, p);
    while (p && *p) {
      p = SkipWs(p);
      if (!p) return nullptr;
      if (*p == '/') return p[1] == '>' ? p + 2 : nullptr;
      if (*p == '>') {
        m_open.push_back(tag);
        return p + 1;
      }
      // A malformed attribute gives null, which ends this loop and then the walk.
      p = Attribute(p);
    }
    return nullptr;
  }

  int m_stopAbove;
  int m_max = 0;
  // Names of the open elements, innermost last. Depth grows this vector instead of the call stack.
  std::vector<std::string> m_open;
};

}  // namespace

std::string XmlParseBuffer(std::string text) {
  // Cuts at the first NUL: "ab", NUL, "cd" shrinks to 2 bytes and leaves with 10, padding
  // included.
  text.resize(std::strlen(text.c_str()));
  text.append(kXmlParserPadding, '\0');
  return text;
}

int XmlNestingDepth(const std::string &text, int stopAbove) {
  // The temporary buffer lives until the end of this statement, and the walk is over by then.
  return NestingWalk(XmlParseBuffer(text).c_str(), stopAbove).Depth();
}

bool ParseXmlDocument(TiXmlDocument &doc, std::string text) {
  text = XmlParseBuffer(std::move(text));
  doc.Clear();
  // Clear removes only the nodes. SetError keeps the first error it was given, so an old one would
  // hide the error of this text.
  doc.ClearError();
  // Must run before Parse, whose recursion it guards: 256 levels pass, and a count of 257 is
  // refused.
  if (NestingWalk(text.c_str(), kXmlDepthLimit).Depth() > kXmlDepthLimit) {
    doc.SetError(TiXmlBase::TIXML_ERROR_PARSING_ELEMENT, nullptr, nullptr, TIXML_ENCODING_UTF8);
    TAVRO_LOGF(1, "XML elements nested deeper than %d levels: refused", kXmlDepthLimit);
    return false;
  }
  doc.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) return false;
  // The parser reads no document type declaration: one with declarations of its own (such as
  // entities) ends at the first of them, and the rest hides the document's elements, which
  // would read as a document without any.
  if (!doc.RootElement()) {
    // Sets an error of its own because Parse reported none, so that Load has a description to log.
    doc.SetError(TiXmlBase::TIXML_ERROR_DOCUMENT_EMPTY, nullptr, nullptr, TIXML_ENCODING_UTF8);
    TAVRO_LOG(1,
              "XML without an element (a document type declaration with declarations is not read): refused");
    return false;
  }
  return true;
}
