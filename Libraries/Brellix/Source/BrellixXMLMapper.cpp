/*
 * Builds a tree of Values from XML as the parser's delegate calls arrive. The start handler
 * attaches a new dictionary for each element under its parent, turning repeated names into arrays,
 * and pushes the parent. Character data collects in a per-element string on m_textStack. The end
 * handler stores that text under "_text" and returns to the parent. A structural fault throws a
 * named exception, which runWithData catches to drop the result; a parse error drops it as well.
 */
#include "BrellixXMLMapper.h"

#include "NamedException.h"

using platform::Value;
using platform::ValueArray;
using platform::ValueDictionary;

namespace {

constexpr const char* textKey = "_text";

} // namespace

// The root starts as an empty dictionary that is the parent of the document element, and
// m_textStack starts with one entry for text outside any element. Declaration order builds
// m_resultantDictionary before the pointer into it is taken.
BrellixXMLMapper::BrellixXMLMapper()
    : m_resultantDictionary(Value(ValueDictionary {}))
    , m_currentDictionary(m_resultantDictionary->asDictionary())
    , m_textStack(1)
{
}

void BrellixXMLMapper::structuralFault(const char* reason)
{
    // The exception unwinds out of parse() to the handler in runWithData.
    throw platform::NamedException(exceptionName, reason);
}

void BrellixXMLMapper::runWithData(const platform::Data& data)
{
    platform::NSXMLParser parser(data);
    parser.setDelegate(this);
    try {
        // Text left at the top level after a successful parse goes under the root's "_text".
        if (parser.parse())
            storeText();
    } catch (const platform::NamedException& exception) {
        // Other exceptions propagate; only this mapper's named fault becomes an empty result.
        if (exception.name() != exceptionName)
            throw;
        m_resultantDictionary.reset();
    }
    // The pointers into the tree are dropped, since the tree may be moved out next.
    m_elementStack.clear();
    m_currentDictionary = nullptr;
}

std::optional<Value> BrellixXMLMapper::dictionaryMappedFromXMLData(const platform::Data& data)
{
    BrellixXMLMapper mapper;
    mapper.runWithData(data);
    return std::move(mapper.m_resultantDictionary);
}

void BrellixXMLMapper::parser_didStartElement_namespaceURI_qualifiedName_attributes(
    platform::NSXMLParser&, const std::string& elementName, const std::string&, const std::string&,
    const std::map<std::string, std::string>& attributes)
{
    // An element named like the text entry would stand where its parent's text goes.
    if (elementName == textKey)
        structuralFault("Faulty XML structure");
    // The attributes arrive sorted, so each goes in at the end without a search.
    ValueDictionary element;
    for (const auto& [name, value] : attributes)
        element.emplace_hint(element.end(), name, Value(value));

    ValueDictionary* child = nullptr;
    // A repeated name becomes an array: <photo/><photo/> gives photo: [{…}, {…}], with the first
    // dictionary moved into the new array.
    auto existing = m_currentDictionary->find(elementName);
    if (existing != m_currentDictionary->end()) {
        Value& sibling = existing->second;
        if (ValueArray* array = sibling.asArray()) {
            array->push_back(Value(std::move(element)));
            child = array->back().asDictionary();
        } else if (sibling.isDictionary()) {
            Value first = std::move(sibling);
            sibling = Value(ValueArray {});
            sibling.asArray()->push_back(std::move(first));
            sibling.asArray()->push_back(Value(std::move(element)));
            child = sibling.asArray()->back().asDictionary();
        } else {
            // A text of the same name: an attribute.
            structuralFault("Faulty XML structure");
        }
    } else {
        // The comparison uses the name of the element started last, which for a first child is its
        // parent. So <photos><photo/></photos> gives an array of one, the same shape as for two
        // photos.
        bool singularOfLast = elementName.size() < m_currentElementName.size()
            && m_currentElementName.starts_with(elementName) && m_currentElementName.ends_with("s");
        Value& stored = (*m_currentDictionary)[elementName];
        if (singularOfLast) {
            stored = Value(ValueArray {});
            stored.asArray()->push_back(Value(std::move(element)));
            child = stored.asArray()->back().asDictionary();
        } else {
            stored = Value(std::move(element));
            child = stored.asDictionary();
        }
    }
    // The parent is pushed and the new element becomes current, so its children and text land in
    // it.
    m_elementStack.push_back(m_currentDictionary);
    m_currentDictionary = child;
    m_currentElementName = elementName;
    // Each open element gets its own empty text buffer.
    m_textStack.emplace_back();
}

void BrellixXMLMapper::parser_didEndElement_namespaceURI_qualifiedName(platform::NSXMLParser&, const std::string&,
                                                                      const std::string&, const std::string&)
{
    // An end tag with no open element faults instead of popping an empty stack.
    if (m_elementStack.empty())
        structuralFault("Unbalanced XML element tag closing");
    // The text is stored while m_currentDictionary is still this element, before it returns to the
    // parent.
    storeText();
    m_textStack.pop_back();
    m_currentDictionary = m_elementStack.back();
    m_elementStack.pop_back();
}

void BrellixXMLMapper::parser_foundCharacters(platform::NSXMLParser&, std::string_view characters)
{
    m_textStack.back().append(characters);
}

void BrellixXMLMapper::storeText()
{
    std::string& text = m_textStack.back();
    // Only empty text is skipped; whitespace-only text is stored. Text between children joins the
    // parent's one string.
    if (text.empty())
        return;
    auto existing = m_currentDictionary->find(textKey);
    if (existing == m_currentDictionary->end()) {
        m_currentDictionary->emplace(textKey, Value(std::move(text)));
    } else if (const std::string* earlier = existing->second.asString()) {
        // An attribute named "_text" comes first, as the text would have been appended to it.
        existing->second = Value(*earlier + text);
    } else {
        structuralFault("Faulty XML structure");
    }
    // text was moved from on the first branch, so clearing leaves it in a known empty state.
    text.clear();
}

void BrellixXMLMapper::parser_parseErrorOccurred(platform::NSXMLParser&, const platform::Error&)
{
    // After a parse error the partial tree is discarded.
    m_resultantDictionary.reset();
}

std::string BrellixTextContent(const Value& element)
{
    // When the element has no string "_text", an empty string is returned.
    const std::string* text = element[textKey].asString();
    return text ? *text : std::string();
}
