/*
 * Checks an outgoing mail's fields and writes it out with GMime. refusal vets every field that
 * reaches a header: the sender and each recipient must parse to exactly one mailbox with a plain
 * ASCII address, and the subject, MIME types and file names must hold no control characters.
 * serialized calls refusal first and only then builds a multipart/mixed message, the body part
 * followed by one base64 part per attachment, and writes it with CRLF line ends.
 * envelopeRecipients and envelopeSender reuse the same parsing to give the bare addresses the SMTP
 * envelope needs.
 */
#include "MIMEMailMessage.h"

#include <gmime/gmime.h>

#include <mutex>
#include <string_view>

namespace platform {

namespace {

void initialiseGMime()
{
    // g_mime_init must run before any other GMime call; call_once keeps it to a single run even
    // when messages are built on several threads.
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Line breaks and other control characters are what turns a field into extra header lines.
bool hasControlCharacter(std::string_view text)
{
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// An address the envelope can carry as it stands: one "@" between a local part and a domain,
// printable ASCII without the characters that delimit addresses.
bool isPlainAddress(std::string_view address)
{
    const size_t at = address.find('@');
    // Refuses a leading "@", a missing one, one at the end and a second one: "a@b" passes, while
    // "@b", "a@" and "a@b@c" fail.
    if (at == 0 || at == std::string_view::npos || at + 1 >= address.size() || address.find('@', at + 1) != std::string_view::npos)
        return false;
    for (unsigned char c : address) {
        // Space, DEL and every byte outside ASCII fail, as do the listed delimiters, so "a b@c"
        // and "a@b;c" are refused.
        if (c <= 0x20 || c >= 0x7f || std::string_view("<>()[],;:\\\"").find(char(c)) != std::string_view::npos)
            return false;
    }
    return true;
}

// The one mailbox a recipient field names ("Name <a@b>" or "a@b"), as its bare address.
std::optional<std::string> mailboxAddress(const std::string& field)
{
    // An empty field and one holding a control character are refused before GMime parses anything.
    if (field.empty() || hasControlCharacter(field))
        return std::nullopt;
    initialiseGMime();
    InternetAddressList* list = internet_address_list_parse(nullptr, field.c_str());
    if (!list)
        return std::nullopt;
    std::optional<std::string> result;
    // Two addresses in one field ("a@b, c@d") fail the count; a group passes the count but fails
    // the mailbox test below.
    if (internet_address_list_length(list) == 1) {
        InternetAddress* address = internet_address_list_get_address(list, 0);
        if (INTERNET_ADDRESS_IS_MAILBOX(address)) {
            const char* bare = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
            if (bare && isPlainAddress(bare))
                result = bare;
        }
    }
    // result already holds its own copy of the address string, so dropping the list, which owns
    // the parsed address, is fine here.
    g_object_unref(list);
    return result;
}

void addAddresses(GMimeMessage* message, GMimeAddressType type, const std::vector<std::string>& fields)
{
    InternetAddressList* target = g_mime_message_get_addresses(message, type);
    for (const std::string& field : fields) {
        // A field that does not parse is skipped; serialized only gets here after refusal has
        // checked every field.
        if (InternetAddressList* list = internet_address_list_parse(nullptr, field.c_str())) {
            internet_address_list_append(target, list);
            g_object_unref(list);
        }
    }
}

} // namespace

std::optional<std::string> MIMEMailMessage::refusal(bool needsRecipient) const
{
    // A draft, where needsRecipient is false, may have no recipient at all.
    if (needsRecipient && toRecipients.empty() && ccRecipients.empty())
        return "no recipient";
    // A send always needs a parsable sender; a draft has its sender checked only when one is
    // given.
    if (needsRecipient || !from.empty()) {
        if (!mailboxAddress(from))
            return "the sender address is not an address";
    }
    // Every To and Cc field is checked even for a draft, since each becomes a header.
    for (const auto* list : { &toRecipients, &ccRecipients }) {
        for (const std::string& field : *list) {
            if (!mailboxAddress(field))
                return "a recipient is not an address: " + field;
        }
    }
    if (hasControlCharacter(subject))
        return "the subject holds a line break or a control character";
    for (const Attachment& attachment : attachments) {
        if (attachment.data.empty())
            return "an attachment is empty";
        const size_t slash = attachment.mimeType.find('/');
        // The type must be "type/subtype" with both halves non-empty and no space, semicolon or
        // quote: "text/plain" passes, while "/plain", "text/" and "text/plain; charset=x" fail.
        if (slash == 0 || slash == std::string::npos || slash + 1 == attachment.mimeType.size()
            || hasControlCharacter(attachment.mimeType) || attachment.mimeType.find_first_of(" ;\"") != std::string::npos)
            return "an attachment's type is not a MIME type";
        // A slash is refused so that the name cannot carry a path.
        if (attachment.fileName.empty() || hasControlCharacter(attachment.fileName) || attachment.fileName.find('/') != std::string::npos)
            return "an attachment's name is not a file name";
    }
    return std::nullopt;
}

std::vector<std::string> MIMEMailMessage::envelopeRecipients() const
{
    std::vector<std::string> addresses;
    for (const auto* list : { &toRecipients, &ccRecipients }) {
        for (const std::string& field : *list) {
            auto address = mailboxAddress(field);
            // All or nothing: one bad field empties the whole list, which the transport then
            // treats as having no recipient.
            if (!address)
                return {};
            addresses.push_back(std::move(*address));
        }
    }
    return addresses;
}

// Empty both when from is empty and when it does not parse, since mailboxAddress refuses both.
std::string MIMEMailMessage::envelopeSender() const { return mailboxAddress(from).value_or(std::string()); }

std::optional<Data> MIMEMailMessage::serialized(bool needsRecipient, std::string* failure) const
{
    if (auto reason = refusal(needsRecipient)) {
        if (failure)
            *failure = *reason;
        return std::nullopt;
    }
    initialiseGMime();
    GMimeMessage* message = g_mime_message_new(TRUE);
    // From is added only when set, so a draft without a sender has no From header.
    if (!from.empty())
        addAddresses(message, GMIME_ADDRESS_TYPE_FROM, { from });
    addAddresses(message, GMIME_ADDRESS_TYPE_TO, toRecipients);
    addAddresses(message, GMIME_ADDRESS_TYPE_CC, ccRecipients);
    g_mime_message_set_subject(message, subject.c_str(), "utf-8");
    GDateTime* now = g_date_time_new_now_local();
    g_mime_message_set_date(message, now);
    g_date_time_unref(now);
    const std::string domain = [&] {
        const std::string sender = envelopeSender();
        const size_t at = sender.find('@');
        return at == std::string::npos ? std::string("localhost") : sender.substr(at + 1);
    }();
    char* messageID = g_mime_utils_generate_message_id(domain.c_str());
    g_mime_message_set_message_id(message, messageID);
    g_free(messageID);

    // The body is always the first part, even when it is empty and there are no attachments.
    GMimeMultipart* mixed = g_mime_multipart_new_with_subtype("mixed");
    GMimeTextPart* text = g_mime_text_part_new_with_subtype(bodyIsHTML ? "html" : "plain");
    g_mime_text_part_set_text(text, body.c_str());
    g_mime_multipart_add(mixed, GMIME_OBJECT(text));
    g_object_unref(text);
    for (const Attachment& attachment : attachments) {
        const size_t slash = attachment.mimeType.find('/');
        // Splitting at the first slash is sound because refusal has already required one with text
        // on both sides.
        GMimePart* part = g_mime_part_new_with_type(attachment.mimeType.substr(0, slash).c_str(),
                                                    attachment.mimeType.substr(slash + 1).c_str());
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(reinterpret_cast<const char*>(attachment.data.data()),
                                                                attachment.data.size());
        GMimeDataWrapper* content = g_mime_data_wrapper_new_with_stream(stream, GMIME_CONTENT_ENCODING_DEFAULT);
        g_object_unref(stream);
        g_mime_part_set_content(part, content);
        g_object_unref(content);
        // The content is held raw and marked base64, so GMime encodes it as it writes and binary
        // data travels as text.
        g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
        g_mime_part_set_filename(part, attachment.fileName.c_str());
        g_mime_multipart_add(mixed, GMIME_OBJECT(part));
        g_object_unref(part);
    }
    g_mime_message_set_mime_part(message, GMIME_OBJECT(mixed));
    g_object_unref(mixed);

    GMimeFormatOptions* options = g_mime_format_options_new();
    // DOS newlines give the CRLF line ends that mail on the wire uses.
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GMimeStream* out = g_mime_stream_mem_new();
    const ssize_t written = g_mime_object_write_to_stream(GMIME_OBJECT(message), options, out);
    std::optional<Data> bytes;
    // A write of zero bytes or an error yields nullopt with a reason; the stream, options and
    // message are freed either way.
    if (written > 0) {
        GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out));
        // The bytes are copied out before the stream that owns the array is released.
        bytes = Data(array->data, array->data + array->len);
    } else if (failure) {
        *failure = "the message could not be written";
    }
    g_object_unref(out);
    g_mime_format_options_free(options);
    g_object_unref(message);
    return bytes;
}

} // namespace platform
