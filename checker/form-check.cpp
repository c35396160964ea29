/*
 * form-check - forms against their configuration (see form-check.h).
 */
#include "form-check.h"

#include <stdio.h>
#include <string.h>

#include "attachments.h"
#include "captcha.h"
#include "cgi.h"
#include "config-text.h"
#include "field-names.h"
#include "findings.h"
#include "submission-checks.h"
#include "html-scan.h"
#include "placeholders.h"
#include "platform.h"
#include "tesk-str.h"

/* More fields than this in one form are not looked at: far more than a form for people has. */
static const int FormFieldsMax = 200;
/*
 * Room for an attribute value that matters here: an action, a method, an
 * enctype. 512 bytes hold the action of a usual page, a path on its own
 * site, many times over.
 */
static const int FormAttributeSize = 512;

// A form belongs to the program when the last step of its action equals this name, or names a file
// that can be opened in the program's directory.
static const char ProgramName[] = "dovra";
static const char Multipart[] = "multipart/form-data";

/* Kinds of input that hold no typed text, so no e-mail address either. */
static const char *const NoTextKinds[] = {
    "checkbox", "radio",  "number",   "range",    "color",  "date",  "datetime-local",
    "month",    "week",   "time",     "file",     "submit", "image", "reset",
    "button",   "select", "textarea", "password", "tel",    "url"};

// One named control of a form. Its strings are copies cut to the sizes here, so a field stays
// valid while the scanner moves on through the page.
struct FormField {
    char name[ConfigTextSize];
    char kind[HtmlNameSize]; /* the input's type, or the tag's name */
    char value[ConfigTextSize];
    int line;
    int sent; /* sent as the page stands: not an unchecked box or a button */
};

// One form as the page writes it. A single HtmlForm is reused for the whole page: StartForm()
// resets it at each form tag, so nothing may keep a pointer into it across a call of NextForm().
// The fields array has room for FormFieldsMax entries, and the first count of them are valid.
struct HtmlForm {
    int line;
    char action[FormAttributeSize];
    char method[FormAttributeSize];
    char enctype[FormAttributeSize];
    int textArea; /* line of the first text area, or 0 */
    FormField *fields;
    int count;
};

// The page's text with the place reached in it. The scanner points into the page's bytes, so the
// page is released after the last call of NextForm().
struct PageReader {
    CheckText page;
    HtmlScanner scanner;
    int utf8; /* the line of the page's <meta> that makes it UTF-8, or 0 */
};

// The size is needed both to allocate and to free the fields array, and the two must agree, so
// both take it from here.
static int FormBytes(void) {
    return FormFieldsMax * (int)sizeof(FormField);
}

static int IsUtf8(const char *charset) {
    return StrEqualNoCase(charset, "utf-8") || StrEqualNoCase(charset, "utf8");
}

/* <meta charset="utf-8">, or <meta http-equiv="Content-Type" content="...; charset=utf-8">. */
static int DeclaresUtf8(const HtmlTag *tag) {
    char value[FormAttributeSize];
    const char *found;

    if (!StrEqual(tag->name, "meta"))
        return 0;
    // A charset attribute settles the matter by itself; content is read when there is none.
    if (HtmlAttribute(tag, "charset", value, sizeof value))
        return IsUtf8(value);
    if (!HtmlAttribute(tag, "content", value, sizeof value))
        return 0;
    // What follows "charset=" is compared whole, to the end of the value: "text/html;
    // charset=UTF-8" leaves "UTF-8", which matches with case ignored.
    StrFindNoCase(value, "charset=", &found);
    return found && IsUtf8(found + StrLength("charset="));
}

// Runs a scanner of its own over the whole text, so that the reader's scanner still starts at the
// top. The line of the first declaration serves both as the yes and as the place that
// CheckCharset() quotes.
static int FindUtf8Declaration(const char *text) {
    HtmlScanner scanner;
    HtmlTag tag;

    HtmlScanStart(&scanner, text);
    while (HtmlNextTag(&scanner, &tag))
        if (!tag.closing && DeclaresUtf8(&tag))
            return tag.line;
    return 0;
}

// On failure the page is already released here, so callers just return; on success they owe a
// CheckTextRelease(). The last byte is put back before either scan starts, since both read the
// same bytes.
static int OpenPage(PageReader *reader, const char *path) {
    if (!CheckTextRead(&reader->page, path)) {
        CheckTextRelease(&reader->page);
        return 0;
    }
    /* A page is read whole; only the configuration loader drops the last byte. */
    if (reader->page.size > 0)
        reader->page.bytes[reader->page.size - 1] = reader->page.lost;
    reader->utf8 = FindUtf8Declaration(reader->page.bytes);
    HtmlScanStart(&reader->scanner, reader->page.bytes);
    return 1;
}

static int IsKind(const char *kind, const char *other) {
    return StrEqualNoCase(kind, other);
}

// Fills the next free slot and counts it only at the end. A control without a name is not sent by
// browsers: it returns early, and the next field overwrites the slot. Fields beyond FormFieldsMax
// are dropped without a finding.
static void AddField(HtmlForm *form, const HtmlTag *tag) {
    char checked[FormAttributeSize];

    if (form->count >= FormFieldsMax)
        return;
    FormField *field = &form->fields[form->count];
    if (!HtmlAttribute(tag, "name", field->name, sizeof field->name))
        return;
    StrCopy(field->kind, tag->name);
    if (StrEqual(tag->name, "input") &&
        !HtmlAttribute(tag, "type", field->kind, sizeof field->kind))
        StrCopy(field->kind, "text");
    // Each button element is filed as "submit", whatever its type says; none of the button kinds
    // is sent as the page stands, so the difference does not matter here.
    if (StrEqual(tag->name, "button"))
        StrCopy(field->kind, "submit");
    for (char *at = field->kind; *at; at++)
        *at = StrFoldCase(*at);
    HtmlAttribute(tag, "value", field->value, sizeof field->value);
    field->line = tag->line;
    int box = IsKind(field->kind, "checkbox") || IsKind(field->kind, "radio");
    // Nobody has clicked or ticked anything yet: buttons of all kinds are left out, and a checkbox
    // or radio button counts only with a checked attribute. The text read into checked is not
    // used, only whether the attribute is there.
    field->sent = !IsKind(field->kind, "submit") && !IsKind(field->kind, "image") &&
                  !IsKind(field->kind, "reset") && !IsKind(field->kind, "button") &&
                  (!box || HtmlAttribute(tag, "checked", checked, sizeof checked));
    form->count++;
}

// Setting count to 0 is what empties the form for reuse; the old entries stay in the array until
// AddField() writes over them.
static void StartForm(HtmlForm *form, const HtmlTag *tag) {
    form->line = tag->line;
    HtmlAttribute(tag, "action", form->action, sizeof form->action);
    HtmlAttribute(tag, "method", form->method, sizeof form->method);
    HtmlAttribute(tag, "enctype", form->enctype, sizeof form->enctype);
    form->textArea = 0;
    form->count = 0;
}

static int IsFieldTag(const char *name) {
    return StrEqual(name, "input") || StrEqual(name, "textarea") || StrEqual(name, "select") ||
           StrEqual(name, "button");
}

/* The next form of the page with its fields; 0 when there is none. */
static int NextForm(PageReader *reader, HtmlForm *form) {
    HtmlTag tag;
    // Set once a form tag has been met. Until then controls are passed over, as they belong to no
    // form that could send them.
    int open = 0;

    while (HtmlNextTag(&reader->scanner, &tag)) {
        if (StrEqual(tag.name, "form") && !tag.closing) {
            // The scanner is put back on the '<' of the inner tag, so that the next call meets it
            // again as a form of its own: attributes points just behind "<form", and 4 letters and
            // 1 bracket back is where the tag begins.
            if (open) {
                /* A form inside a form is not allowed; the browser ends the first one. */
                reader->scanner.position = tag.attributes - strlen(tag.name) - 1;
                return 1;
            }
            StartForm(form, &tag);
            open = 1;
        } else if (open && StrEqual(tag.name, "form")) {
            return 1;
        } else if (open && !tag.closing && IsFieldTag(tag.name)) {
            // Noted before AddField(), which drops a text area without a name. The first one's
            // line is kept, for the finding of CheckFormItself().
            if (StrEqual(tag.name, "textarea") && form->textArea == 0)
                form->textArea = tag.line;
            AddField(form, &tag);
        }
    }
    // A form left open at the end of the page is still handed out. The next call finds no more
    // tags with open at 0, and so ends the caller's loop.
    return open;
}

/* The last step of the action's path, without its query or fragment. */
static void ActionTarget(const char *action, char *target, int size) {
    // For "/cgi-bin/dovra?lang=en" end is 14, at the "?". start goes back from there to 9, just
    // behind the last slash, which leaves the 5 bytes "dovra". The query is cut first, so that a
    // slash within it is not taken for one of the path.
    int end = (int)strcspn(action, "?#");
    int start = end;

    while (start > 0 && action[start - 1] != '/')
        start--;
    snprintf(target, size, "%.*s", end - start, action + start);
}

// Decides whether a form is checked at all. The host and the directories of the action play no
// part, just its last step.
static int PostsToProgram(const HtmlForm *form, const char *programDirectory) {
    char target[FormAttributeSize];
    char path[FormAttributeSize + ConfigTextSize];

    ActionTarget(form->action, target, sizeof target);
    // An action that is empty or ends in a slash has no last step. Without this test the path
    // below would be the program's directory itself.
    if (!target[0])
        return 0;
    if (StrEqual(target, ProgramName))
        return 1;
    // The two parts are joined without a separator, so programDirectory must end in '/' or be
    // empty.
    snprintf(path, sizeof path, "%s%s", programDirectory, target);
    FILE *probe = PlatformFileOpen(path, "rb");
    if (!probe)
        return 0;
    FileClose(&probe);
    return 1;
}

// The name comes with a length because callers pass slices of longer texts that do not end in a
// zero byte. Comparing the lengths first keeps "Name" from matching a field "NameOfFirm". Fields
// that are not sent as the page stands, such as an unchecked box, are found too, since a visitor
// may still tick them. The first match wins.
static const FormField *FindFormField(const HtmlForm *form, const char *name, int length) {
    for (int i = 0; i < form->count; i++)
        if ((int)strlen(form->fields[i].name) == length &&
            StrEqualNoCaseN(form->fields[i].name, name, length))
            return &form->fields[i];
    return nullptr;
}

// The fields a browser would send from the untouched page, in page order. The caller owns the list
// and gives it back with FieldListDestroy().
static FieldList *SentFields(const HtmlForm *form) {
    const char *names[FormFieldsMax];
    const char *values[FormFieldsMax];
    int count = 0;

    for (int i = 0; i < form->count; i++) {
        if (!form->fields[i].sent)
            continue;
        names[count] = form->fields[i].name;
        values[count++] = form->fields[i].value;
    }
    FieldList *fields = nullptr;
    FieldListCreate(&fields);
    FieldListFromPairs(fields, count, names, values, 0);
    return fields;
}

// Puts the form's fields to the program's own SelectConfigEntry(), so that the checker and the
// program cannot disagree on the entry. The index returned counts from 0; the findings count from
// 1, as the Config field does.
static int ChooseEntry(const ConfigSet *set, const HtmlForm *form) {
    FieldList *fields = SentFields(form);
    int index = SelectConfigEntry(fields, set);
    const FormField *config = FindFormField(form, FieldConfigName, StrLength(FieldConfigName));

    if (!config) {
        Finding(FindingNote, form->line, "this form uses configuration %d: it has no Config field",
                index + 1);
    } else {
        Finding(FindingNote, form->line,
                "this form uses configuration %d: its Config field is \"%s\"", index + 1,
                config->value);
        int number = CgiParseNumber(config->value);
        // With 3 configurations in the file, "0" and "4" both get the warning, while "1" to "3"
        // pass.
        if (number < 1 || number > set->count)
            Finding(FindingWarning, config->line,
                    "Config \"%s\" names no configuration of the %d in the file, so "
                    "configuration 1 serves this form",
                    config->value, set->count);
    }
    FieldListDestroy(&fields);
    return index;
}

// Walks the entry's REQUIRED names with a cursor. Each name is a slice with a length, hence the
// "%.*s" in the finding.
static void CheckRequiredFields(const HtmlForm *form, const ConfigEntry *entry, int number) {
    ConfigRequiredCursor cursor = ConfigRequiredStart(entry);

    while (ConfigRequiredNext(&cursor))
        if (!FindFormField(form, cursor.name, cursor.length))
            Finding(FindingError, form->line,
                    "REQUIRED name \"%.*s\" of configuration %d has no field in this form, so "
                    "every submission is refused",
                    cursor.length, cursor.name, number);
}

/* Without CHARSET the mail names no charset, and mail programs guess one for the text. */
static void CheckCharset(const PageReader *reader, const HtmlForm *form, const ConfigEntry *entry,
                         int number) {
    if (!reader->utf8 || ConfigOptionalText(entry, ConfigCharset)[0])
        return;
    Finding(FindingWarning, form->line,
            "the page is UTF-8 (its <meta> at line %d), but configuration %d has no CHARSET, so "
            "the mail does not say so and letters beyond ASCII may arrive garbled; add "
            "\"CHARSET: utf-8\"",
            reader->utf8, number);
}

/* Robots pass over fields that are plainly hidden; the trap must be hidden with CSS instead. */
static void CheckTrapField(const HtmlForm *form, const ConfigEntry *entry, int number) {
    // An entry without HONEYPOT gives an empty text here, and there is no trap to look for.
    const char *honeypot = ConfigOptionalText(entry, ConfigHoneypot);
    if (!honeypot[0])
        return;
    const FormField *trap = FindFormField(form, honeypot, StrLength(honeypot));
    if (!trap)
        Finding(FindingWarning, form->line,
                "HONEYPOT \"%s\" of configuration %d has no field in this form, so the trap "
                "catches no robot",
                honeypot, number);
    else if (IsKind(trap->kind, "hidden"))
        Finding(FindingWarning, trap->line,
                "field \"%s\" is the HONEYPOT of configuration %d, but robots pass over fields "
                "of type \"hidden\": make it a text field and move it off the screen with CSS",
                trap->name, number);
}

/* Each placeholder of the text that names no field, once. */
static void CheckTextPlaceholders(const HtmlForm *form, const char *key, const char *text,
                                  int number) {
    const char *end = text + strlen(text);
    const char *cursor = text;
    const char *name;
    int length;

    while (PlaceholderNext(&cursor, end, &name, &length)) {
        // Passed over without a finding: names longer than ExpandNameMax, and names that the form
        // has a field for.
        if (length > ExpandNameMax || FindFormField(form, name, length))
            continue;
        // To report a name once, the text is scanned again from its start up to the "&" of this
        // placeholder, at name - 1. In "&Town; or &town;" the first finds nothing before it and is
        // reported; the second finds "Town", equal with case ignored, and stays silent. No list of
        // names is needed, at the cost of a second scan for each unknown name.
        int seen = 0;
        const char *earlier = text;
        const char *other;
        int otherLength;
        while (PlaceholderNext(&earlier, name - 1, &other, &otherLength))
            seen |= otherLength == length && StrEqualNoCaseN(other, name, length);
        if (!seen)
            Finding(FindingWarning, form->line,
                    "&%.*s; in %s of configuration %d names no field of this form, so it stays "
                    "as written",
                    length, name, key, number);
    }
}

// Covers the value of each key flagged ConfigKeyExpanded, then the body, which the entry holds
// apart and which may be null.
static void CheckPlaceholders(const HtmlForm *form, const ConfigEntry *entry, int number) {
    for (int key = 0; key < ConfigKeyCount(); key++)
        if (ConfigKeyAt(key)->flags & ConfigKeyExpanded)
            CheckTextPlaceholders(form, ConfigKeyName(key), ConfigKeyValue(entry, key), number);
    if (entry->body)
        CheckTextPlaceholders(form, ConfigKeyAt(ConfigBody)->name, entry->body, number);
}

// Whether the field can hold an e-mail address. Nobody types into a hidden field, so its written
// value must be one already. For the rest the kind decides, and a kind that is not in NoTextKinds,
// such as "text", "email" or one unknown here, is taken to accept typed text.
static int TakesAddress(const FormField *field) {
    if (IsKind(field->kind, "hidden"))
        return CgiValidEmail(field->value);
    for (const char *kind : NoTextKinds)
        if (IsKind(field->kind, kind))
            return 0;
    return 1;
}

// The two rules here hang on field names alone, so no entry is needed and the findings name no
// configuration.
static void CheckFieldNames(const HtmlForm *form) {
    for (int i = 0; i < form->count; i++) {
        const FormField *field = &form->fields[i];
        if (FieldIsEmail(field->name) && !TakesAddress(field))
            Finding(FindingError, field->line,
                    "field \"%s\" (%s) has \"Email\" in its name, so its value must be an "
                    "e-mail address, and this field does not hold one",
                    field->name, field->kind);
        // The result is a length: that many leading bytes of this field's own name are the name of
        // the field it repeats. A result below 0 means that the field repeats none. The prefix
        // serves both as the name to find and as the name in the finding.
        int partner = FieldDoubleCheckPartner(field->name);
        if (partner >= 0 && !FindFormField(form, field->name, partner))
            Finding(FindingError, field->line,
                    "field \"%s\" must repeat a field \"%.*s\", which this form does not have",
                    field->name, partner, field->name);
    }
}

/*
 * Without ATTACH a file's name reaches the mail and the file itself is
 * dropped, which no visitor who sends one expects; without the multipart
 * encoding the browser sends the name alone.
 */
static void CheckFileFields(const HtmlForm *form, const ConfigEntry *entry, int number) {
    const char *found;

    // The encoding belongs to the form, so it is looked up once for all its file fields. Missing
    // multipart is reported first and alone: until the form sends the file itself, ATTACH has
    // nothing to attach.
    StrFindNoCase(form->enctype, Multipart, &found);
    for (int i = 0; i < form->count; i++) {
        const FormField *field = &form->fields[i];
        if (!IsKind(field->kind, "file"))
            continue;
        if (!found)
            Finding(FindingWarning, field->line,
                    "field \"%s\" sends a file, but the form has no "
                    "enctype=\"multipart/form-data\", so browsers send the file's name alone",
                    field->name);
        else if (AttachLimitKb(entry) == 0)
            Finding(FindingWarning, field->line,
                    "field \"%s\" sends a file, but configuration %d has no ATTACH: the mail "
                    "shows the file's name and the file is dropped; ATTACH: 2048 attaches files "
                    "of up to 2,048 KB in all",
                    field->name, number);
    }
}

/* The widget's script puts the token into the form; without it every submission is refused. */
static void CheckCaptchaWidget(const PageReader *reader, const HtmlForm *form,
                               const ConfigEntry *entry, int number) {
    const CaptchaProvider *provider =
        CaptchaProviderOf(ConfigCaptchaValue(ConfigOptionalText(entry, ConfigCaptcha)));
    const char *found;

    // No provider for the entry's CAPTCHA value means that no widget is expected.
    if (!provider)
        return;
    // Searches the raw text of the whole page rather than the form's tags, because the script may
    // be loaded anywhere in the page.
    StrFindNoCase(reader->page.bytes, provider->widget, &found);
    if (!found)
        Finding(FindingWarning, form->line,
                "configuration %d has CAPTCHA: %s, but the page loads no script of its widget "
                "(an address with \"%s\"), so the form sends no %s and every submission is "
                "refused",
                number, ConfigOptionalText(entry, ConfigCaptcha), provider->widget,
                provider->tokenField);
}

static void CheckFormItself(const HtmlForm *form) {
    if (StrEqualNoCase(form->method, "get") && form->textArea)
        Finding(FindingWarning, form->textArea,
                "a text area in a form with method=\"get\": line breaks in the address are "
                "refused by some web servers (lighttpd), and the entries land in access logs; "
                "use method=\"post\"");
}

// The entry must be chosen first, as most of the checks compare the form with it. They get index +
// 1, the number under which the findings name the configuration.
static void CheckForm(const ConfigSet *set, const PageReader *reader, const HtmlForm *form) {
    int index = ChooseEntry(set, form);
    const ConfigEntry *entry = &set->entries[index];

    CheckRequiredFields(form, entry, index + 1);
    CheckPlaceholders(form, entry, index + 1);
    CheckTrapField(form, entry, index + 1);
    CheckCharset(reader, form, entry, index + 1);
    CheckFileFields(form, entry, index + 1);
    CheckCaptchaWidget(reader, form, entry, index + 1);
    CheckFieldNames(form);
    CheckFormItself(form);
}

// The form and its fields array are two blocks; the array is allocated once at full size and
// serves each form of the page in turn.
static HtmlForm *FormCreate(void) {
    HtmlForm *form = (HtmlForm *)MemAlloc(sizeof(HtmlForm), __FILE__, __LINE__);
    form->fields = (FormField *)MemAlloc(FormBytes(), __FILE__, __LINE__);
    return form;
}

static void FormDestroy(HtmlForm **form) {
    // The array goes first, because the pointer to it lies in the form.
    MemFree(&(*form)->fields, FormBytes(), __FILE__, __LINE__);
    MemFree(form, sizeof(HtmlForm), __FILE__, __LINE__);
}

// Returns 1 for a page that could be read, however many findings it gave; those are counted by the
// findings module. Forms for other programs get a note and no checks.
int CheckForms(const ConfigSet *set, const char *pagePath, const char *programDirectory) {
    PageReader reader;
    int forms = 0;

    if (!OpenPage(&reader, pagePath))
        return 0;
    FindingsFile(pagePath);
    HtmlForm *form = FormCreate();
    while (NextForm(&reader, form)) {
        if (!PostsToProgram(form, programDirectory)) {
            Finding(FindingNote, form->line, "passed over: the action \"%s\" is not the program",
                    form->action);
            continue;
        }
        forms++;
        CheckForm(set, &reader, form);
    }
    if (forms == 0)
        Finding(FindingWarning, 0, "no form in this page posts to the program");
    FormDestroy(&form);
    CheckTextRelease(&reader.page);
    return 1;
}

/* Room for the list of a page's forms in a refusal: some 40 forms of "line N (configuration M)". */
static const int FormListSize = 1024;

static void ListForm(char *list, const HtmlForm *form, int number) {
    // Appends behind what is there. snprintf() cuts at the room left and ends the text with a zero
    // byte, so length stays below FormListSize; once the list is full, later forms add nothing.
    int length = StrLength(list);
    snprintf(list + length, FormListSize - length, "%sline %d (configuration %d)",
             length > 0 ? ", " : "", form->line, number);
}

FieldList *FormFieldsFor(const ConfigSet *set, const char *pagePath, const char *programDirectory,
                         int number) {
    PageReader reader;
    FieldList *fields = nullptr;
    char list[FormListSize] = "";

    if (!OpenPage(&reader, pagePath))
        return nullptr;
    HtmlForm *form = FormCreate();
    // Each candidate's list is built to learn which entry it chooses. The list of the chosen form
    // is kept and returned; the others are destroyed before the next turn, after their form is
    // noted for the refusal.
    while (!fields && NextForm(&reader, form)) {
        if (!PostsToProgram(form, programDirectory))
            continue;
        fields = SentFields(form);
        // Brought to the count from 1 that number uses.
        int chosen = SelectConfigEntry(fields, set) + 1;
        if (chosen == number) {
            printf("the form at %s:%d chooses configuration %d: its fields are sent\n", pagePath,
                   form->line, number);
            break;
        }
        ListForm(list, form, chosen);
        FieldListDestroy(&fields);
    }
    // An entry in the list means that the page has forms for the program, but each chooses another
    // configuration; an empty list means that it has none for the program at all.
    if (!fields && list[0])
        fprintf(stderr,
                "dovra-check: no form in %s chooses configuration %d; its forms for the "
                "program: %s\n",
                pagePath, number, list);
    else if (!fields)
        fprintf(stderr, "dovra-check: no form for the program in %s\n", pagePath);
    FormDestroy(&form);
    CheckTextRelease(&reader.page);
    return fields;
}
