/*
 * Turns form description text into live components in two passes. TParser reads the text by
 * recursive descent into a tree of TFormObject records that remember their place in the source.
 * TReader then walks that tree against the published class information, creating children, setting
 * properties and binding events. Errors found in either pass are thrown as EReadError with
 * resource, line and column. ReadComponentRes joins the passes for a root whose class has a form
 * resource.
 */
#include "FormLexer.h"

#include <platform/FormReader.h>
#include <platform/Resources.h>

#include <limits>
#include <set>

namespace {

// Deep enough for any real form; keeps hostile input from exhausting the stack.
constexpr int MaxDepth = 64;

// Each method reads one piece of the grammar, starting at the current character and stopping just
// after what it took. Member and Value do not skip leading blanks; their callers do.
class TParser : public TFormLexer {
public:
    TParser(std::string_view Text, const AnsiString& ResourceName)
        : TFormLexer(Text, ResourceName)
    {
    }

    TFormObject Parse()
    {
        SkipBlank();
        TFormObject Root = Object(0);
        SkipBlank();
        if (!AtEnd())
            Fail("unexpected text after the root object");
        return Root;
    }

private:
    // Reads "Name: Class { members }", for example "Panel1: TPanel { Left = 8 }". Members need no
    // separator between them.
    TFormObject Object(int Depth)
    {
        // The root is at depth 0, so depths 0 to 63 are accepted, and the check comes before any
        // further recursion.
        if (Depth >= MaxDepth)
            Fail("objects nested too deeply");
        TFormObject Obj;
        Obj.Line = FLine;
        Obj.Column = FColumn;
        Obj.Name = Identifier("an object name");
        Expect(':', "\":\" after the object name");
        SkipBlank();
        Obj.ClassName = Identifier("a class name");
        Expect('{', "\"{\"");
        for (;;) {
            SkipBlank();
            if (AtEnd())
                Fail("missing \"}\" for object " + Obj.Name + " opened at line " + std::to_string(Obj.Line));
            if (Peek() == '}') {
                Advance();
                return Obj;
            }
            Member(Obj, Depth);
        }
    }

    void Member(TFormObject& Obj, int Depth)
    {
        // Only the character after the name tells a property from a nested object, so the starting
        // place is kept for going back to.
        const int Line = FLine;
        const int Column = FColumn;
        const std::size_t Start = FPos;
        AnsiString Name = Identifier("a property or object name");
        SkipBlank();
        if (Peek() == ':') {
            // A nested object: rewind and read it whole.
            FPos = Start;
            // Line and column go back along with the position, or errors inside the nested object
            // would name the wrong place.
            FLine = Line;
            FColumn = Column;
            Obj.Children.push_back(Object(Depth + 1));
            return;
        }
        // Blanks are skipped before the first dot only: "Font .Size" is read as "Font.Size", while
        // "Font. Size" fails.
        while (Peek() == '.') {
            Advance();
            Name += '.';
            Name += Identifier("a property name after \".\"");
        }
        Expect('=', "\"=\" or \":\" after " + Name);
        SkipBlank();
        TFormProperty Property;
        Property.Name = std::move(Name);
        Property.Line = Line;
        Property.Column = Column;
        // The value has its own place, so that a range error can point at the value rather than
        // the name.
        Property.ValueLine = FLine;
        Property.ValueColumn = FColumn;
        Property.Value = Value();
        Obj.Properties.push_back(std::move(Property));
    }

    TValue Value()
    {
        // The first character alone decides the kind of value. At the end of the text Peek gives
        // '\0', which falls through to the failure.
        const char C = Peek();
        if (C == '"')
            return TValue::OfString(String());
        if (C == '-' || IsDigit(C))
            return TValue::OfInteger(Integer());
        if (C == '[')
            return TValue::OfSet(Set());
        if (IsIdentStart(C))
            return TValue::OfIdentifier(Identifier("a value"));
        Fail("expected a value, found " + Describe(C));
    }

    std::int64_t Integer()
    {
        const int Line = FLine;
        const int Column = FColumn;
        bool Negative = false;
        if (Peek() == '-') {
            Negative = true;
            Advance();
        }
        if (!IsDigit(Peek()))
            Fail("expected digits after \"-\"");
        // Accumulate negatively so that the most negative value fits.
        std::int64_t Result = 0;
        constexpr std::int64_t Min = std::numeric_limits<std::int64_t>::min();
        while (IsDigit(Peek())) {
            const int Digit = Peek() - '0';
            // Tested before the multiplication, since signed overflow is undefined. With Result at
            // -922337203685477580, digit 8 gives a limit of -922337203685477580 and passes,
            // reaching Min exactly; digit 9 gives -922337203685477579 and fails.
            if (Result < (Min + Digit) / 10)
                FailAt(Line, Column, "number out of range");
            Result = Result * 10 - Digit;
            Advance();
        }
        // Without this, "12px" would be read as 12 followed by a member named "px", as members
        // need no separator.
        if (IsIdentChar(Peek()))
            Fail("unexpected " + Describe(Peek()) + " in a number");
        if (!Negative) {
            // Min has no positive counterpart: 9223372036854775808 is refused, but accepted with a
            // minus sign.
            if (Result == Min)
                FailAt(Line, Column, "number out of range");
            Result = -Result;
        }
        return Result;
    }

    AnsiString String()
    {
        const int Line = FLine;
        const int Column = FColumn;
        Advance(); // opening quote
        AnsiString Result;
        for (;;) {
            // Text cannot span lines; the error points at the opening quote, not at where the line
            // stopped.
            if (AtEnd() || Peek() == '\n')
                FailAt(Line, Column, "unterminated text");
            const char C = Peek();
            if (C == '"') {
                Advance();
                return Result;
            }
            if (C == '\\') {
                Advance();
                // After a backslash at the very end Peek gives '\0', which lands in the default
                // case, so the Advance below never runs past the text.
                switch (Peek()) {
                case '"':
                    Result += '"';
                    break;
                case '\\':
                    Result += '\\';
                    break;
                case 'n':
                    Result += '\n';
                    break;
                case 't':
                    Result += '\t';
                    break;
                default:
                    Fail("unknown escape " + Describe(Peek()));
                }
                Advance();
                continue;
            }
            Result += C;
            Advance();
        }
    }

    std::vector<AnsiString> Set()
    {
        Advance(); // [
        std::vector<AnsiString> Items;
        SkipBlank();
        // The empty set is handled apart because each turn of the loop requires a member, which
        // also makes "[A,]" an error.
        if (Peek() == ']') {
            Advance();
            return Items;
        }
        for (;;) {
            SkipBlank();
            Items.push_back(Identifier("a set member"));
            SkipBlank();
            if (Peek() == ']') {
                Advance();
                return Items;
            }
            Expect(',', "\",\" or \"]\" in a set");
        }
    }

};

// Applies a parsed description to a root component. However deep an object is nested, its field
// and its event methods are looked up in the root's class; only the parent follows the nesting. An
// instance serves one Read, as the names and loaded components it collects are not cleared.
class TReader {
public:
    TReader(TComponent* Root, const AnsiString& ResourceName)
        : FRoot(Root)
        , FResource(ResourceName)
    {
    }

    void Read(const TFormObject& Description)
    {
        const TClassInfo& RootClass = FRoot->ClassType();
        if (Description.ClassName != RootClass.Name())
            Fail(Description.Line, Description.Column,
                "the description is of class " + Description.ClassName + ", not " + RootClass.Name());
        // Tables are built on first use; the root's field types are what a description may
        // name, so build theirs now for the lookup of a class by name.
        for (const TClassInfo* C = &RootClass; C; C = C->Parent())
            for (const TFieldInfo& Field : C->Fields())
                Field.FieldClass();
        // The loading state starts before any property is set; TComponent::Loaded ends it, once
        // the whole description is applied.
        FRoot->BeginLoading();
        FRoot->SetName(Description.Name);
        // The root's name counts as taken, so no child can repeat it.
        FNames.insert(Description.Name);
        ReadObject(FRoot, Description);
        // Children first: a form that shows itself when loaded shows with its controls in place.
        for (TComponent* Component : FLoaded)
            Component->Loaded();
        FRoot->Loaded();
    }

private:
    [[noreturn]] void Fail(int Line, int Column, const AnsiString& What) const
    {
        throw EReadError(Format("%s:%d:%d: %s", FResource.c_str(), Line, Column, What.c_str()));
    }

    void ReadObject(TComponent* Instance, const TFormObject& Description)
    {
        // Properties are set before any child is created, even where the text mixes the two, since
        // the parser keeps them in separate lists.
        for (const TFormProperty& Property : Description.Properties)
            ReadProperty(Instance, Description.Name, Property);
        for (const TFormObject& Child : Description.Children)
            ReadChild(Instance, Child);
    }

    void ReadProperty(TComponent* Instance, const AnsiString& ObjectName, const TFormProperty& P)
    {
        const TClassInfo& Class = Instance->ClassType();
        // Both helpers throw, so the code after a failed test can rely on it, such as Method not
        // being null below.
        auto Where = [&](const AnsiString& What) { Fail(P.Line, P.Column, ObjectName + ": " + What); };
        auto AtValue = [&](const AnsiString& What) { Fail(P.ValueLine, P.ValueColumn, ObjectName + ": " + What); };

        // Events are looked up first, so a name published as both an event and a property is taken
        // as the event.
        if (const TEventInfo* Event = Class.FindEvent(P.Name)) {
            if (P.Value.Kind != TValue::TKind::Identifier)
                Where("event \"" + P.Name + "\" expects the name of a method");
            const TMethodInfo* Method = FRoot->ClassType().FindMethod(P.Value.String);
            if (!Method)
                Where("no published method \"" + P.Value.String + "\" in " + FRoot->ClassName() + " for event \""
                    + P.Name + "\"");
            if (Method->Signature != Event->Signature)
                Where("method \"" + P.Value.String + "\" does not fit event \"" + P.Name + "\"");
            // The handler is bound to the root, whose class declares the method, while the event
            // belongs to the instance.
            Event->Assign(Instance, Method->Bind(FRoot));
            return;
        }

        if (const TPropertyInfo* Property = Class.FindProperty(P.Name)) {
            if (!Property->Write)
                Where("property \"" + P.Name + "\" is read-only");
            try {
                // An ERangeError is reported at the value's place, an EPropertyError at the
                // property's name.
                Property->Write(Instance, P.Value);
            } catch (const ERangeError& E) {
                AtValue(E.Message());
            } catch (const EPropertyError& E) {
                Where(E.Message());
            }
            return;
        }

        // A non-visual component keeps its designer position without a property for it.
        if ((P.Name == "Left" || P.Name == "Top") && P.Value.Kind == TValue::TKind::Integer) {
            int Position = 0;
            try {
                // Parsed integers have 64 bits and the position is an int, so the range of int is
                // passed along as the bound for the conversion.
                Position = static_cast<int>(TypInfoDetail::ToInteger(P.Value, P.Name, nullptr,
                    TypInfoDetail::RangeOf<int>(std::nullopt)));
            } catch (const ERangeError& E) {
                AtValue(E.Message());
            }
            // Read, change one half and write back, so that Left and Top, given as separate
            // properties, do not undo each other.
            TDesignInfo Info = Instance->DesignInfo();
            (P.Name == "Left" ? Info.Left : Info.Top) = Position;
            Instance->SetDesignInfo(Info);
            return;
        }

        Where("unknown property \"" + P.Name + "\"");
    }

    void ReadChild(TComponent* Parent, const TFormObject& Child)
    {
        auto Where = [&](const AnsiString& What) { Fail(Child.Line, Child.Column, Child.Name + ": " + What); };

        // Names must be unique over the whole description, not just within one parent, because
        // each child fills a field of the root.
        if (!FNames.insert(Child.Name).second)
            Where("a second object of the same name");
        const TFieldInfo* Field = FRoot->ClassType().FindField(Child.Name);
        if (!Field)
            Where("no published field \"" + Child.Name + "\" in " + FRoot->ClassName());
        const TClassInfo* FieldClass = Field->FieldClass();
        // A description may name a class derived from the field's: a field of class TControl could
        // hold a TButton. The lookup by name is needed only when the two names differ.
        const TClassInfo* Class = FieldClass->Name() == Child.ClassName ? FieldClass : TClassInfo::Find(Child.ClassName);
        if (!Class)
            Where("unknown class " + Child.ClassName);
        if (!Class->InheritsFrom(*FieldClass))
            Where("class " + Child.ClassName + " does not fit field \"" + Child.Name + "\" of class "
                + FieldClass->Name());
        if (!Class->CanCreate())
            Where("class " + Child.ClassName + " cannot be created from a description");

        TComponent* Component = Class->Create(FRoot);
        Component->BeginLoading();
        Component->SetName(Child.Name);
        // The field is set before the parent and the properties, so code on the root that those
        // steps trigger can already reach the component through it.
        Field->Set(FRoot, Component);
        // Added before its own children are read, so among the children Loaded runs for an outer
        // component before those nested in it.
        FLoaded.push_back(Component);
        Component->SetParentComponent(Parent);
        ReadObject(Component, Child);
    }

    TComponent* FRoot;
    const AnsiString& FResource;
    std::set<AnsiString> FNames;
    std::vector<TComponent*> FLoaded;
};

} // namespace

TFormObject ParseForm(std::string_view Text, const AnsiString& ResourceName)
{
    return TParser(Text, ResourceName).Parse();
}

void ReadComponent(TComponent* Root, const TFormObject& Description, const AnsiString& ResourceName)
{
    TReader(Root, ResourceName).Read(Description);
}

void ReadComponentRes(TComponent* Root)
{
    const AnsiString ClassName = Root->ClassName();
    const TResource* Resource = FindFormResource(ClassName);
    if (!Resource)
        throw EReadError("no form description for class " + ClassName);
    // The text is parsed whole before the root is touched, so a syntax error leaves the root as it
    // was.
    ReadComponent(Root, ParseForm(Resource->Data, Resource->Name), Resource->Name);
}
