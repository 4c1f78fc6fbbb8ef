/*
 * Drives a command parser over the text and turns each declaration into an entry of one flat list,
 * until the definitions end. The only structure check made here is a scope depth counter: scopes
 * raise it, upscopes lower it, and several commands are accepted only while it is zero. The first
 * problem ends the parse with an error, so a caller gets a complete header or none.
 */
#include "vcd/header_parse.hpp"

#include "vcd/parser.hpp"

namespace wavescan::vcd {

using support::err;

namespace {

ParseError unexpected_in_header(const Parser& parser) {
    return ParseError::syntax("unexpected command in header", parser.line());
}

}  // namespace

support::Result<Header, ParseError> parse_header(std::string_view text) {
    Parser parser(text);
    Header header;
    Command cmd;
    std::size_t depth = 0;
    for (;;) {
        // A false return means either a parse failure or the end of the input, so the stored error
        // is looked at first.
        if (!parser.next(cmd)) {
            if (parser.error()) return err(parser.take_error());
            return err(ParseError::unexpected_end(depth > 0 ? "unexpected EOF with open $scope"
                                                            : "unexpected end of VCD file before $enddefinitions"));
        }
        switch (cmd.kind) {
            case CommandKind::Enddefinitions:
                if (depth > 0) return err(unexpected_in_header(parser));
                return header;
            case CommandKind::Comment:
                header.items.push_back({HeaderItem::Kind::Comment, {}, 0, 0, {}, false});
                break;
            case CommandKind::Date:
            case CommandKind::Version:
                if (depth > 0) return err(unexpected_in_header(parser));
                break;
            case CommandKind::Timescale:
                if (depth > 0) return err(unexpected_in_header(parser));
                // A repeated $timescale replaces the earlier one.
                header.timescale = Timescale{cmd.timescale_number, cmd.timescale_unit};
                break;
            case CommandKind::Timezero:
                if (depth > 0) return err(unexpected_in_header(parser));
                break;
            case CommandKind::Scope:
                // The name is copied because cmd.text is a view that the next call to the parser
                // invalidates.
                header.items.push_back({HeaderItem::Kind::ScopeBegin, std::string(cmd.text), 0, 0, {}, false});
                ++depth;
                break;
            case CommandKind::Upscope:
                // Besides rejecting an unmatched $upscope, this keeps the unsigned depth from
                // wrapping below zero.
                if (depth == 0) return err(unexpected_in_header(parser));
                header.items.push_back({HeaderItem::Kind::ScopeEnd, {}, 0, 0, {}, false});
                --depth;
                break;
            case CommandKind::Var:
                header.items.push_back(
                    {HeaderItem::Kind::Var, std::string(cmd.text), cmd.id, cmd.width, cmd.index, cmd.logic_type,
                     cmd.var_type});
                break;
            // Value changes, timestamps and dump blocks belong after the definitions and end the
            // parse here.
            default: return err(unexpected_in_header(parser));
        }
    }
}

}  // namespace wavescan::vcd
