/*
 * The XML loader every module reads with: malformed texts that Mini-XML
 * leaves half-owned when it loads them without a parent are refused and
 * leave nothing behind (the leak checker of the sanitizer build runs at the
 * end of this binary), and sound documents keep their shape.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "src/frame/core_xml.h"

namespace {

std::string Text(const char *psz)
{
    return psz;
}

TEST(CoreXml, MalformedTextsAreRefusedAndFreed)
{
    const struct {
        const char *pszWhy;
        std::string strText;
    } astCases[] = {
        {"attribute value never closed", "<a b='1>"},
        {"attribute of a nested element never closed", "<r><a b='1' c='>x</a></r>"},
        /* Without a parent this one leaves the element after the close tag
         * without an owner; the holder's name cannot be closed. */
        {"close tag of an element never opened, then more", "</answer><q>ok</q>"},
        {"close tag naming the holder", "</xml document><q>ok</q>"},
        {"close tag naming the holder's first word", "</xml><q>ok</q>"},
        {"mismatched close tag", "<a><b>x</a>"},
        {"missing close tag", "<a><b/><c>"},
        {"lone open bracket", "<"},
        {"nameless element inside", "<a>< /></a>"},
        {"no element at all", "just text"},
        {"declaration only", "<?xml version=\"1.0\"?>"},
        {"empty", ""},
        {"byte-order mark inside a text", "<a>x\xFE\xFF\xFF</a>"},
        {"cut UTF-8 character", "<a>\xE4\xB8</a>"},
        {"NUL inside", std::string("<a>x\0y</a>", 10)},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszWhy);
        EXPECT_EQ(nullptr, CORE_XmlLoad(st.strText.data(), st.strText.size()));
    }
    EXPECT_EQ(nullptr, CORE_XmlLoad(nullptr, 0));
    const std::string strHuge(CORE_XML_MAX_LEN + 1, ' ');
    EXPECT_EQ(nullptr, CORE_XmlLoad(strHuge.data(), strHuge.size()));
}

TEST(CoreXml, SoundDocumentsAreFoundFromTheirTopWithOrWithoutADeclaration)
{
    for (const std::string &strDecl : {Text(""), Text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n")}) {
        SCOPED_TRACE(strDecl);
        /* The length is the caller's: what follows it is not read. */
        const std::string strText = strDecl + "<root><ua>srv.example</ua><item><ev>1</ev></item></root>TRAILING";
        CORE_XML_PTR pDoc = CORE_XmlLoad(strText.data(), strText.size() - 8);
        ASSERT_NE(nullptr, pDoc);
        mxml_node_t *pstTop = CORE_XmlTop(pDoc.get());
        ASSERT_NE(nullptr, pstTop);
        EXPECT_STREQ("root", mxmlGetElement(pstTop));
        mxml_node_t *pstUa = mxmlFindElement(pDoc.get(), pDoc.get(), "ua", nullptr, nullptr, MXML_DESCEND);
        ASSERT_NE(nullptr, pstUa);
        EXPECT_STREQ("srv.example", mxmlGetOpaque(pstUa));
        std::string strSaved;
        ASSERT_TRUE(CORE_XmlSave(pDoc.get(), &strSaved));
        EXPECT_EQ(std::string::npos, strSaved.find("xml document")) << strSaved;
        EXPECT_NE(std::string::npos, strSaved.find("<root><ua>srv.example</ua>")) << strSaved;
        EXPECT_EQ(strDecl.empty(), strSaved.find("<?xml") == std::string::npos) << strSaved;
    }
}

TEST(CoreXml, FilesLoadUnderTheSameRules)
{
    const struct {
        const char *pszText;
        bool bLoads;
    } astCases[] = {
        {"<?xml version=\"1.0\"?>\n<Email><Subject>s</Subject></Email>\n", true},
        {"<Email><Subject a='1>s</Subject></Email>", false},
        {"</x><Email/>", false},
    };
    for (const auto &st : astCases) {
        SCOPED_TRACE(st.pszText);
        FILE *pf = tmpfile();
        ASSERT_NE(nullptr, pf);
        fputs(st.pszText, pf);
        rewind(pf);
        CORE_XML_PTR pDoc = CORE_XmlLoadFile(pf);
        fclose(pf);
        EXPECT_EQ(st.bLoads, pDoc != nullptr);
        if (pDoc != nullptr) {
            EXPECT_STREQ("Email", mxmlGetElement(CORE_XmlTop(pDoc.get())));
        }
    }
    EXPECT_EQ(nullptr, CORE_XmlLoadFile(nullptr));
}

} // namespace

/* Hand-written documents put peer text into elements and quoted attributes:
 * every markup character comes out as its entity, the rest unchanged, and
 * the result reads back as the original text. */
TEST(CoreXml, EscapedTextReadsBackUnchanged)
{
    const struct {
        const char *pszIn;
        const char *pszOut;
    } astCase[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"&amp;", "&amp;amp;"},
        {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
    };
    for (const auto &st : astCase) {
        SCOPED_TRACE(st.pszIn);
        const std::string strOut = CORE_XmlEscape(st.pszIn);
        EXPECT_EQ(st.pszOut, strOut);
        const std::string strDoc = "<a v=\"" + strOut + "\">" + strOut + "</a>";
        CORE_XML_PTR pstDoc = CORE_XmlLoad(strDoc.data(), strDoc.size());
        ASSERT_NE(nullptr, pstDoc);
        mxml_node_t *pstTop = CORE_XmlTop(pstDoc.get());
        ASSERT_NE(nullptr, pstTop);
        EXPECT_STREQ(st.pszIn, mxmlElementGetAttr(pstTop, "v"));
        const char *pszText = mxmlGetOpaque(pstTop);
        EXPECT_STREQ(st.pszIn, pszText != nullptr ? pszText : "");
    }
}
