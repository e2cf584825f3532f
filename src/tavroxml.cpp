// TavroXml and TavroXmlNode over TinyXML.
#include "tavroxml.h"

#include <tinyxml.h>

#include <cstdlib>

#include "tavrolog.h"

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
  return TavroXmlNode(m_pElement->InsertEndChild(child)->ToElement());
}

void TavroXmlNode::GetChildren(const wxString &name, std::vector<TavroXmlNode> &list) const {
  if (!m_pElement) return;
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
  return text.empty() && *v ? defaultValue : text;
}

int TavroXmlNode::GetAttrInt(const wxString &name, int defaultValue) const {
  const char *v = m_pElement ? m_pElement->Attribute(ToXmlName(name).c_str()) : nullptr;
  return v ? std::atoi(v) : defaultValue;
}

float TavroXmlNode::GetAttrFloat(const wxString &name, float defaultValue) const {
  const char *v = m_pElement ? m_pElement->Attribute(ToXmlName(name).c_str()) : nullptr;
  return v ? static_cast<float>(std::atof(v)) : defaultValue;
}

void TavroXmlNode::SetAttr(const wxString &name, const wxString &value) {
  if (m_pElement) m_pElement->SetAttribute(ToXmlName(name).c_str(), value.utf8_str().data());
}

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
  m_pDoc = std::make_unique<TiXmlDocument>();
  std::string narrow = ToNarrowPath(path);
  return m_pDoc->LoadFile(narrow.c_str(), TIXML_ENCODING_UTF8);
}

bool TavroXml::Save(const wxString &path) const {
  if (!m_pDoc) return false;
  std::string narrow = ToNarrowPath(path);
  return m_pDoc->SaveFile(narrow.c_str());
}
