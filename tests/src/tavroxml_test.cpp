#include "tavroxml.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tinyxml.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "testhome.h"

class TavroXmlTest : public TestHome {
 protected:
  wxString Path(const char *name) { return wxString::FromUTF8((m_home / name).string()); }
};

TEST_F(TavroXmlTest, CreateSaveLoadRoundTrip) {
  TavroXml xml;
  EXPECT_TRUE(xml.GetRoot().IsNull());
  EXPECT_FALSE(xml.Save(Path("none.xml")));  // no document yet
  xml.Create("1.0", "root", "");
  TavroXmlNode root = xml.GetRoot();
  ASSERT_FALSE(root.IsNull());
  EXPECT_EQ(root.GetName(), "root");  // not the declaration
  root.AddChild("Item").SetAttr("Value", "first");
  root.AddChild("Other").SetAttr("Value", "x");
  root.AddChild("Item").SetAttr("Value", "second");
  root.AddChild("Item").SetAttr("Value", "first");
  root.AddChild(wxString(L"N\u00e4me")).SetAttr("Value", "y");
  ASSERT_TRUE(xml.Save(Path("doc.xml")));
  std::string text = ReadFile(m_home / "doc.xml");
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" ?>", 0), 0u);
  EXPECT_NE(text.find("<N_me Value=\"y\" />"), std::string::npos);

  TavroXml back;
  ASSERT_TRUE(back.Load(Path("doc.xml")));
  std::vector<TavroXmlNode> items;
  back.GetRoot().GetChildren("Item", items);
  ASSERT_EQ(items.size(), 3u);  // document order, duplicates included
  EXPECT_EQ(items[0].GetAttrString("Value", ""), "first");
  EXPECT_EQ(items[1].GetAttrString("Value", ""), "second");
  EXPECT_EQ(items[2].GetAttrString("Value", ""), "first");
  EXPECT_TRUE(back.GetRoot().GetChild("item").IsNull());  // case matters
}

TEST_F(TavroXmlTest, NullNodesAndMissingAttributesGiveDefaults) {
  TavroXmlNode null;
  EXPECT_TRUE(null.GetChild("x").IsNull());
  EXPECT_TRUE(null.AddChild("x").IsNull());
  EXPECT_EQ(null.GetAttrInt("Value", 7), 7);
  EXPECT_EQ(null.GetAttrFloat("Value", 1.5f), 1.5f);
  EXPECT_EQ(null.GetAttrString("Value", "d"), "d");
  std::vector<TavroXmlNode> list;
  null.GetChildren("x", list);
  EXPECT_TRUE(list.empty());

  WriteFile(
      m_home / "n.xml",
      "<root><A Value=\" 42abc\"/><B Value=\"2.5\"/><C Value=\"none\"/><D/><E Value=\"\xff\xfe\"/></root>");
  TavroXml xml;
  ASSERT_TRUE(xml.Load(Path("n.xml")));
  TavroXmlNode root = xml.GetRoot();
  EXPECT_EQ(root.GetChild("A").GetAttrInt("Value", 0), 42);
  EXPECT_FLOAT_EQ(root.GetChild("B").GetAttrFloat("Value", 0), 2.5f);
  EXPECT_EQ(root.GetChild("C").GetAttrInt("Value", 9), 0);
  EXPECT_EQ(root.GetChild("D").GetAttrInt("Value", 9), 9);
  EXPECT_EQ(root.GetChild("E").GetAttrString("Value", "d"), "d") << "a value that is not UTF-8";
}

TEST_F(TavroXmlTest, NonAsciiValuesSurviveAsUtf8) {
  TavroXml xml;
  xml.Create("1.0", "root", "");
  xml.GetRoot().AddChild("Name").SetAttr("Value", wxString(L"Fr\u00fchling \u65e5\u672c"));
  ASSERT_TRUE(xml.Save(Path("u.xml")));
  EXPECT_NE(ReadFile(m_home / "u.xml").find(u8"Fr\u00fchling \u65e5\u672c"), std::string::npos);
  TavroXml back;
  ASSERT_TRUE(back.Load(Path("u.xml")));
  EXPECT_EQ(back.GetRoot().GetChild("Name").GetAttrString("Value", ""),
            wxString(L"Fr\u00fchling \u65e5\u672c"));
}

TEST_F(TavroXmlTest, BrokenOrMissingFilesFailToLoad) {
  TavroXml xml;
  EXPECT_FALSE(xml.Load(Path("missing.xml")));
  WriteFile(m_home / "bad.xml", "<root><open></root>");
  EXPECT_FALSE(xml.Load(Path("bad.xml")));
  EXPECT_TRUE(xml.HasDocument());
}

namespace {

// The nesting of a parsed tree (the parser keeps what it read before an error).
int TreeDepth(const TiXmlNode *node) {
  int deepest = 0;
  for (const TiXmlNode *c = node->FirstChild(); c; c = c->NextSibling())
    if (c->ToElement()) deepest = std::max(deepest, 1 + TreeDepth(c));
  return deepest;
}

int ParsedDepth(const std::string &text) {
  std::string padded = text.substr(0, text.find('\0'));
  padded.append(kXmlParserPadding, '\0');
  TiXmlDocument doc;
  doc.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return TreeDepth(&doc);
}

std::string Nested(int levels) {
  std::string text = "<?xml version=\"1.0\" ?>\n";
  for (int i = 0; i < levels; ++i) text += "<a>";
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

}  // namespace

// The nesting count follows the parser through the places where markup hides in text:
// quoted values, comments, character data, declarations, entities and multi-byte lead
// bytes that step over the next bytes.
TEST(XmlNestingDepth, CountsWhatTheParserNests) {
  const struct {
    const char *name;
    std::string text;
    int depth;
  } cases[] = {
      {"flat", "<root><A Value=\"1\"/><B/></root>", 2},
      {"settings", "<?xml version=\"1.0\" ?>\n<root>\n    <Lang Value=\"069000\" />\n</root>\n", 2},
      {"close in a quoted value", "<a v=\"</a>\"><b v='/>'><c/></b></a>", 3},
      {"markup in a comment", "<a><!-- <b><b><b> --><c/></a>", 2},
      {"markup in character data", "<a><![CDATA[</a><b><b>]]><c/></a>", 2},
      {"quoted close in a declaration", "<?xml version=\"</a>\" ?><a><b/></a>", 2},
      {"numeric entity over a close", "<a>&#x</a>x1;<b><c/></b></a>", 3},
      {"decimal entity over a close", "<a>&#</a>#1;<b><c/></b></a>", 3},
      {"lead byte over a close", "<a>\xf4</a><b><c/></b></a>", 3},
      {"lead byte over a close in a value", "<a v=\"\xf4\"<b>\"><b/></a>", 2},
      {"embedded NUL ends the text", std::string("<a><b>") + std::string(1, '\0') + "<c><d></d></c></b></a>",
       2},
      {"mismatched close stops", "<a><b></a><c><d/></c></b></a>", 2},
      {"lead byte at the end", "<?xml ?>\n<a>\xf4", 1},
      {"white space before a close's end", "<e></e\r><u><u></u></u>", 2},
      {"white space before a nested close's end", "<a><b></b \n></a \t><u><v><w/></v></u>", 3},
      {"close with a longer name stops", "<a><b></bb><c><d/></c></b></a>", 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsedDepth(c.text), c.depth) << "the parser itself";
    EXPECT_EQ(XmlNestingDepth(c.text, 1000), c.depth);
  }
}

// Over texts pieced together from markup fragments, the count is never below what the
// parser reaches.
TEST(XmlNestingDepth, NeverBelowTheParserOnMixedFragments) {
  const char *const pieces[] = {"<a>",
                                "</a>",
                                "<b x='",
                                "'",
                                "\"",
                                "/>",
                                "<!--",
                                "-->",
                                "<![CDATA[",
                                "]]>",
                                "<?xml version='",
                                "?>",
                                "&#x",
                                "&#",
                                ";",
                                "x",
                                "\xf4",
                                "\xc3",
                                "\xef\xbb\xbf",
                                " ",
                                "<",
                                ">",
                                "&amp;",
                                "</b>",
                                "<_>",
                                "</_>",
                                "=",
                                "b",
                                "<!",
                                "<b x=y>",
                                "</a",
                                "\r"};
  const size_t count = sizeof pieces / sizeof pieces[0];
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const size_t length = 1 + next() % 40;
    for (size_t i = 0; i < length; ++i) text += pieces[next() % count];
    const int parsed = ParsedDepth(text);
    ASSERT_GE(XmlNestingDepth(text, 1000), parsed) << '"' << text << '"';
  }
}

// A document nested deeper than the bound is refused with the reader's error before the
// parser, which recurses once a level, can run out of stack.
TEST_F(TavroXmlTest, DeepNestingIsRefused) {
  TavroXml xml;
  WriteFile(m_home / "deep.xml", Nested(100000));
  EXPECT_FALSE(xml.Load(Path("deep.xml")));
  WriteFile(m_home / "bound.xml", Nested(kXmlDepthLimit));
  EXPECT_TRUE(xml.Load(Path("bound.xml")));
  WriteFile(m_home / "over.xml", Nested(kXmlDepthLimit + 1));
  EXPECT_FALSE(xml.Load(Path("over.xml")));
  TiXmlDocument doc;
  EXPECT_FALSE(ParseXmlDocument(doc, Nested(100000)));
  EXPECT_TRUE(doc.Error());
  // The parser takes white space before a close's '>' and goes on with the next element.
  TiXmlDocument after;
  EXPECT_FALSE(ParseXmlDocument(after, "<e></e >" + Nested(100000)));
  EXPECT_TRUE(after.Error());
}

namespace {
// Places the bytes at the very end of a readable page whose next page cannot be read.
class GuardedBytes {
 public:
  explicit GuardedBytes(const std::string &bytes) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    m_size = 2 * page;
    m_base = static_cast<char *>(
        ::mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ::mprotect(m_base + page, page, PROT_NONE);
    m_text = m_base + page - bytes.size();
    std::memcpy(m_text, bytes.data(), bytes.size());
  }
  ~GuardedBytes() { ::munmap(m_base, m_size); }
  const char *Text() const { return m_text; }

 private:
  char *m_base = nullptr;
  char *m_text = nullptr;
  size_t m_size = 0;
};

const std::string kLeadByteAtTheEnd = "<?xml ?>\n<a>\xf4";
}  // namespace

// A UTF-8 lead byte at the end makes the parser step past the terminator: with only the
// terminator behind the text it reads beyond the buffer; in the very buffer the readers hand
// it (its last byte right before a page that cannot be read), it stops inside the padding
// and reports an error.
TEST(XmlParserBuffer, LeadByteAtTheEndStaysInsideThePadding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        GuardedBytes bare(kLeadByteAtTheEnd + std::string(1, '\0'));
        TiXmlDocument doc;
        doc.Parse(bare.Text(), nullptr, TIXML_ENCODING_UTF8);
      },
      "");
  const std::string buffer = XmlParseBuffer(kLeadByteAtTheEnd);
  EXPECT_EQ(buffer.size(), kLeadByteAtTheEnd.size() + kXmlParserPadding);
  GuardedBytes padded(buffer);
  TiXmlDocument doc;
  doc.Parse(padded.Text(), nullptr, TIXML_ENCODING_UTF8);
  EXPECT_TRUE(doc.Error());
}

TEST_F(TavroXmlTest, LeadByteAtTheEndOfAFileFailsToLoad) {
  WriteFile(m_home / "cut.xml", kLeadByteAtTheEnd);
  TavroXml xml;
  EXPECT_FALSE(xml.Load(Path("cut.xml")));
  TiXmlDocument doc;
  EXPECT_FALSE(ParseXmlDocument(doc, kLeadByteAtTheEnd));
}
