// Writes the bundle's Turtle from the modules themselves: each module's names, about text and
// pins, through the host core and the layout the plugin binary uses.
//
//   lv2_turtle BUNDLE BINARY PROJECT_URI PROJECT_NAME VERSION MODULE_LIBRARY...

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "CreateInstance.h"
#include "ModuleIdentity.h"
#include "PluginLayout.h"

using namespace audio_modules;

namespace {

// Escapes what would end or break a short Turtle string. Carriage returns are dropped, so a line
// end of \r\n comes out as \n alone.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                break;
            default:
                out += c;
        }
    }
    return out + "\"";
}

// For "  ab " the first kept index is 2 and the last is 3, which gives a length of 2. Text of
// nothing but white space gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A float as Turtle reads it: always with a decimal point, so that it is an xsd:decimal.
std::string number(float value) {
    char text[48];
    // Nine significant digits are enough to tell any two different floats apart.
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string out = text;
    // A whole value such as 20 prints bare and would read as an integer, so it becomes 20.0; text
    // with a point or an exponent stays as printed.
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

// The name ends the plugin's URI, and the plugin binary builds its URIs from its own module list,
// so the two must agree. "dir/Filter.so" gives "Filter"; without a slash, npos + 1 wraps to 0 and
// the whole path counts as the file name.
std::string moduleName(const std::string& path) {
    std::string file = path.substr(path.find_last_of('/') + 1);
    return file.substr(0, file.find_last_of('.'));
}

// Null for a choice, whose values are named by scale points instead.
const char* unitOf(PortUnit unit) {
    switch (unit) {
        case PortUnit::Hertz:
            return "units:hz";
        case PortUnit::Decibels:
            return "units:db";
        case PortUnit::Milliseconds:
            return "units:ms";
        case PortUnit::Volts:
            return "amod:volt";
        case PortUnit::Choice:
            break;
    }
    return nullptr;
}

// The index must be the port's place in the layout, because the plugin keeps the host's pointers
// by that number. Each property begins with the semicolon that closes the one before, so an
// optional one can be left out without mending the rest.
void writePort(std::ostream& out, const PluginPort& port, size_t index) {
    out << "    [\n        a lv2:" << (port.input ? "InputPort" : "OutputPort") << " , ";
    switch (port.type) {
        case PortType::Audio:
            out << "lv2:AudioPort";
            break;
        case PortType::Control:
            out << "lv2:ControlPort";
            break;
        case PortType::Cv:
            out << "lv2:CVPort";
            break;
        case PortType::Events:
        case PortType::Notify:
            out << "atom:AtomPort";
            break;
    }
    out << " ;\n        lv2:index " << index << " ;\n        lv2:symbol " << quoted(port.symbol)
        << " ;\n        lv2:name " << quoted(port.name);
    if (port.type == PortType::Control) {
        // An input always states its range, an output only when its minimum lies below its
        // maximum.
        if (port.input || port.minimum < port.maximum) {
            out << " ;\n        lv2:minimum " << number(port.minimum) << " ;\n        lv2:maximum "
                << number(port.maximum);
        }
        if (port.input) out << " ;\n        lv2:default " << number(port.defaultValue);
        if (const char* unit = unitOf(port.unit)) out << " ;\n        units:unit " << unit;
        if (port.logarithmic) out << " ;\n        lv2:portProperty pprops:logarithmic";
        if (port.unit == PortUnit::Choice) {
            out << " ;\n        lv2:portProperty lv2:integer , lv2:enumeration";
            // Each choice is worth its position: three choices become the values 0, 1 and 2.
            for (size_t i = 0; i < port.choices.size(); ++i) {
                out << " ;\n        lv2:scalePoint [ rdfs:label " << quoted(port.choices[i])
                    << " ; rdf:value " << i << " ]";
            }
        }
    } else if (port.type == PortType::Cv) {
        // The plugin sees an unconnected CV port as a null pointer and tests for it before reading
        // or writing.
        out << " ;\n        lv2:portProperty lv2:connectionOptional";
    } else if (port.type == PortType::Events || port.type == PortType::Notify) {
        out << " ;\n        atom:bufferType atom:Sequence ;\n        atom:supports patch:Message ;"
               "\n        lv2:designation lv2:control";
    }
    out << " ;\n    ]";
}

// The project's URI takes the place of %PROJECT%, so that amod:volt expands to that URI followed
// by #volt.
const char* Prefixes = R"(@prefix amod: <%PROJECT%#> .
@prefix atom: <http://lv2plug.in/ns/ext/atom#> .
@prefix doap: <http://usefulinc.com/ns/doap#> .
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix patch: <http://lv2plug.in/ns/ext/patch#> .
@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .
@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .
@prefix units: <http://lv2plug.in/ns/extensions/units#> .
@prefix urid: <http://lv2plug.in/ns/ext/urid#> .
@prefix work: <http://lv2plug.in/ns/ext/worker#> .

)";

std::string prefixes(const std::string& project) {
    std::string text = Prefixes;
    // The mark is 9 characters long and only its first occurrence is replaced, so the text must
    // hold it exactly once.
    text.replace(text.find("%PROJECT%"), 9, project);
    return text;
}

// The major number is not kept apart, since an LV2 plugin states only a minor and a micro version;
// the whole text goes into the project's release.
struct Version {
    std::string text;
    int minor = 0;
    int micro = 0;
};

void writePlugin(std::ostream& out, const std::string& project, const std::string& module,
                 const ModuleIdentity& identity, const PluginLayout& layout,
                 const Version& version) {
    const std::string uri = "<" + project + ":" + module + ">";
    out << prefixes(project);
    // The volt is the modules' own unit; the LV2 units list none.
    out << "amod:volt\n    a units:Unit ;\n    rdfs:label \"volt\" ;\n    units:symbol \"V\" ;\n"
           "    units:render \"%f V\" .\n\n";
    // The plugin maps this same URI to recognise its file in patch messages and in saved state, so
    // both sides must build it alike.
    if (layout.filePin >= 0) {
        out << "<" << project << ":" << module << "#" << layout.fileSymbol
            << ">\n    a lv2:Parameter ;\n    rdfs:label " << quoted(layout.fileLabel)
            << " ;\n    rdfs:range atom:Path .\n\n";
    }
    out << uri << "\n    a lv2:Plugin";
    if (!layout.pluginClass.empty()) out << " , " << layout.pluginClass;
    out << " ;\n    doap:name " << quoted(trimmed(identity.name)) << " ;\n    rdfs:comment "
        << quoted(trimmed(identity.about)) << " ;\n    lv2:project <" << project
        << "> ;\n    doap:license <https://spdx.org/licenses/MIT> ;\n    lv2:minorVersion "
        << version.minor << " ;\n    lv2:microVersion " << version.micro;
    // Plugin::open fails for a module with a file pin when the host lacks either of these
    // features.
    if (layout.filePin >= 0) {
        out << " ;\n    lv2:requiredFeature urid:map , work:schedule ;\n    lv2:extensionData "
               "state:interface , work:interface ;\n"
               "    patch:writable <"
            << project << ":" << module << "#" << layout.fileSymbol << ">";
    }
    out << " ;\n    lv2:port\n";
    for (size_t i = 0; i < layout.ports.size(); ++i) {
        writePort(out, layout.ports[i], i);
        // Commas join the ports into one list, and the full stop after the last ends the plugin's
        // statement.
        out << (i + 1 < layout.ports.size() ? " ,\n" : " .\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::cerr << "usage: lv2_turtle BUNDLE BINARY PROJECT_URI PROJECT_NAME VERSION "
                     "MODULE_LIBRARY...\n";
        return 2;
    }
    const std::string bundle = argv[1], binary = argv[2], project = argv[3], name = argv[4];
    Version version;
    version.text = argv[5];
    int major = 0;
    // All three numbers must be read: "1.2.3" passes, while "1.2" yields two and is refused.
    if (std::sscanf(argv[5], "%d.%d.%d", &major, &version.minor, &version.micro) != 3) {
        std::cerr << "lv2_turtle: version " << argv[5] << " is not MAJOR.MINOR.MICRO\n";
        return 2;
    }
    // Gathered in memory and written after the loop, so a module that fails leaves no new manifest
    // that lists half the bundle.
    std::ostringstream manifest;
    manifest << prefixes(project);
    manifest << "<" << project << ">\n    a doap:Project ;\n    doap:name " << quoted(name)
             << " ;\n    doap:release [ doap:revision " << quoted(version.text) << " ] .\n";
    for (int i = 6; i < argc; ++i) {
        const std::string path = argv[i], module = moduleName(path);
        std::string error;
        std::unique_ptr<ModuleLibrary> library = ModuleLibrary::open(path, error);
        if (!library) {
            std::cerr << "lv2_turtle: " << error << "\n";
            return 1;
        }
        HostOptions options;
        options.recordCalls = false;
        // Declared after library, so each turn of the loop destroys the instance before the
        // library it came from.
        std::unique_ptr<ModuleInstance> instance = createInstance(*library, options);
        if (!instance) {
            std::cerr << "lv2_turtle: " << path << " makes no instance\n";
            return 1;
        }
        instance->open();
        // The plugin calls the same function with its module name and pins, which is what makes
        // the port indices written here match the ones it uses.
        const PluginLayout layout = pluginLayout(module, instance->pins());
        std::ofstream plugin(bundle + "/" + module + ".ttl");
        writePlugin(plugin, project, module, identifyModule(*library), layout, version);
        // A file that could not be opened leaves the stream failed through all the writes, so this
        // late test still catches it.
        if (!plugin) {
            std::cerr << "lv2_turtle: cannot write " << bundle << "/" << module << ".ttl\n";
            return 1;
        }
        // The manifest only names the plugin and its binary; a host finds the ports and the rest
        // through rdfs:seeAlso.
        manifest << "\n<" << project << ":" << module << ">\n    a lv2:Plugin ;\n    lv2:binary <"
                 << binary << "> ;\n    rdfs:seeAlso <" << module << ".ttl> .\n";
    }
    std::ofstream file(bundle + "/manifest.ttl");
    file << manifest.str();
    return file ? 0 : 1;
}
