// The program's small XML documents (settings files, release notes, the EXIF template
// res/exif.xml) through two thin classes over TinyXML.
//
// TavroXml owns one document (or none). TavroXmlNode is a copyable handle on one element
// of a document; it does not own it and must not outlive the TavroXml it came from.
// Every operation on a null node gives a null node, nothing, or the caller's default.
// Element and attribute names are ASCII: a character outside ASCII becomes "_". Attribute
// values are UTF-8 text in the file, so any text survives a round trip.
#pragma once

#include <wx/string.h>

#include <memory>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

class TavroXmlNode {
 public:
  TavroXmlNode() = default;
  explicit TavroXmlNode(TiXmlElement *element) : m_pElement(element) {}
  virtual ~TavroXmlNode() = default;

  bool IsNull() const { return m_pElement == nullptr; }
  TiXmlElement *Element() const { return m_pElement; }
  wxString GetName() const;

  // Appends a new last child element and returns it.
  TavroXmlNode AddChild(const wxString &name);
  // Appends every child element of that name (case matters), in document order.
  void GetChildren(const wxString &name, std::vector<TavroXmlNode> &list) const;
  // The first child element of that name, or a null node.
  TavroXmlNode GetChild(const wxString &name) const;

  wxString GetAttrString(const wxString &name, const wxString &defaultValue) const;
  // The standard text-to-number conversions of the value (0 when it holds no number).
  int GetAttrInt(const wxString &name, int defaultValue) const;
  float GetAttrFloat(const wxString &name, float defaultValue) const;
  // Sets (or replaces) an attribute.
  void SetAttr(const wxString &name, const wxString &value);

 private:
  TiXmlElement *m_pElement = nullptr;
};

class TavroXml {
 public:
  TavroXml();
  virtual ~TavroXml();
  TavroXml(const TavroXml &) = delete;
  TavroXml &operator=(const TavroXml &) = delete;

  // A fresh document: a declaration (version, encoding, no standalone part) and the root.
  void Create(const wxString &version, const wxString &rootName, const wxString &encoding);
  // The first element of the document (the declaration is skipped), or a null node.
  TavroXmlNode GetRoot() const;
  // Replaces the document by the file's. False when the file cannot be read or parsed
  // (the document then exists but may be empty or partial).
  bool Load(const wxString &path);
  // Replaces the file whole (see tavrostatefile.h). False when there is no document or the
  // file could not be written; the file then keeps its old content, and error (when given)
  // holds the error of the write (errno; 0 when there was no document).
  bool Save(const wxString &path, int *error = nullptr) const;
  // The same on the state-file writer's thread (WriteStateFileLater): the caller does not
  // wait for the disk. Nothing happens when there is no document.
  void SaveLater(const wxString &path) const;
  bool HasDocument() const { return m_pDoc != nullptr; }

 private:
  std::unique_ptr<TiXmlDocument> m_pDoc;
};

// Element and attribute names as TinyXML takes them (ASCII, "_" for other characters).
std::string ToXmlName(const wxString &name);

// The deepest element nesting any XML the program reads may have: far above what its own
// files hold (a few levels), low enough that the parser, which recurses once a level, stays
// well inside any thread's stack.
constexpr int kXmlDepthLimit = 256;

// How deep the parser would nest elements on this text (UTF-8, read as TinyXML reads it,
// up to its first NUL), counted without recursion; the count stops at stopAbove + 1.
int XmlNestingDepth(const std::string &text, int stopAbove = kXmlDepthLimit);

// Zero bytes handed to the parser behind a text's terminator: more than the longest UTF-8
// step the parser takes from the text's last byte.
constexpr size_t kXmlParserPadding = 8;

// The bytes the parser is handed for a text: the text up to its first NUL, then
// kXmlParserPadding zero bytes (the first of them the terminator).
std::string XmlParseBuffer(std::string text);

// Every XML text the program reads goes to TinyXML through here: the text ends at its first
// NUL and is handed over with zero padding behind it, so that a multi-byte lead byte at the
// end cannot make the parser read past the buffer, and a text nested deeper than
// kXmlDepthLimit is refused before it is parsed. False when the document has an error or no
// element (as after a document type declaration with declarations of its own, which the
// parser does not read).
bool ParseXmlDocument(TiXmlDocument &doc, std::string text);
