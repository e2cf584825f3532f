#include "tavroxml.h"

#include <gtest/gtest.h>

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
