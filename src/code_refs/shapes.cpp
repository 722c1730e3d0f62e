// The fixed shapes that tell an SDK call or a configuration value from any
// other appearance of a flag key.
#include "code_refs/scan_detail.hpp"

#include <fmt/format.h>

#include "platform/unicode_regex.hpp"

namespace kestrune::code_refs {

namespace {

RE2::Options shape_options() {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_max_mem(64 << 20);
    return options;
}

// \s and \w in the shapes mean their Unicode classes.
std::string unicode(std::string_view pattern) { return unicode_regex::with_unicode_classes(pattern); }

std::string joined_call_names() {
    std::string out;
    for (const auto& name : call_names()) {
        if (!out.empty()) out += "|";
        out += name;
    }
    return out;
}

}  // namespace

const std::vector<std::string>& call_names() {
    static const std::vector<std::string> names = {
        R"(isEnabled)",
        R"(isEnabledAsync)",
        R"(isEnabledWithFallback)",
        R"(FeatureEvaluationRequest\.of)",
        R"(new\s+FeatureEvaluationRequest)",
        R"(featureKey)",
        R"(get(?:Boolean|String|Integer|Double|Number|Object)(?:Value|Details))",
        R"(use(?:Boolean|String|Number|Object)FlagValue)",
        R"(use(?:Boolean|String|Number|Object)FlagDetails)",
        R"(useFlag)",
        R"(get_(?:boolean|string|integer|float|object)_(?:value|details))",
        R"((?:Boolean|String|Int|Float|Object)Value(?:Details)?)",
        R"(Get(?:Boolean|String|Integer|Double|Object)(?:Value|Details)Async)",
    };
    return names;
}

const KeyShapes& key_shapes() {
    static const KeyShapes shapes{
        RE2(unicode(fmt::format(R"((?:^|[^A-Za-z0-9_])(?:{})\s*\(\s*(?:[A-Za-z_][\w.]*\s*,\s*)?$)",
                                joined_call_names())),
            shape_options()),
        RE2(unicode(R"((?:featureKey|feature_key|"featureKey"|"feature_key"|'featureKey')\s*[:=]\s*$)"),
            shape_options()),
        // The same alternatives with one "$" outside them: RE2 then searches
        // backwards from the end, so a long line costs nothing extra.
        RE2(unicode(R"((?:(?:--flag|--feature-key)[ =]["']?|kestrune\s+edge\s+evaluate\s+["']?)$)"),
            shape_options()),
        RE2(unicode(R"(^\s*(?:-\s*|[\w."'-]+\s*[:=]\s*|-\s+[\w."'-]+\s*:\s*)$)"), shape_options()),
    };
    return shapes;
}

}  // namespace kestrune::code_refs
