#pragma once

#include "NSXMLParser.h"
#include "Value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Maps an XML reply of the service to nested dictionaries: every element becomes a dictionary
// of its attributes, its character data under "_text" and one entry per child element name
// (the child's dictionary, or an array of them when the name repeats or is the singular of its
// parent's plural name). The result holds the document element under its name. Read the tree
// through Value's typed getters. Runs on any thread; one mapper maps one document.
class BrellixXMLMapper final : public platform::NSXMLParserDelegate {
public:
    // The failure that ends a mapping of a document that does not fit the mapped form.
    static constexpr const char* exceptionName = "BrellixXMLMapperException";

    BrellixXMLMapper();
    void runWithData(const platform::Data& data);
    // The mapped document, or nothing after a parse error or a structural fault.
    const std::optional<platform::Value>& resultantDictionary() const { return m_resultantDictionary; }
    static std::optional<platform::Value> dictionaryMappedFromXMLData(const platform::Data& data);

    void parser_didStartElement_namespaceURI_qualifiedName_attributes(
        platform::NSXMLParser& parser, const std::string& elementName, const std::string& namespaceURI,
        const std::string& qualifiedName, const std::map<std::string, std::string>& attributes) override;
    void parser_didEndElement_namespaceURI_qualifiedName(platform::NSXMLParser& parser, const std::string& elementName,
                                                         const std::string& namespaceURI,
                                                         const std::string& qualifiedName) override;
    void parser_foundCharacters(platform::NSXMLParser& parser, std::string_view characters) override;
    void parser_parseErrorOccurred(platform::NSXMLParser& parser, const platform::Error& error) override;

private:
    [[noreturn]] static void structuralFault(const char* reason);
    // Stores the text gathered for the current element under its "_text".
    void storeText();

    std::optional<platform::Value> m_resultantDictionary;
    // The open parents, innermost last; each points into the tree, whose dictionaries stay put
    // while siblings are added (a Value holds its dictionary on the heap).
    std::vector<platform::ValueDictionary*> m_elementStack;
    platform::ValueDictionary* m_currentDictionary = nullptr;
    std::string m_currentElementName;
    // The character data of each open element, gathered in pieces and stored once at its end, so
    // that text arriving in many pieces costs no more than its length.
    std::vector<std::string> m_textStack;
};

// The character data of a mapped element ("_text"), empty when it has none.
std::string BrellixTextContent(const platform::Value& element);
