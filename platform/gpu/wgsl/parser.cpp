// Tokens to the syntax tree, following WGSL's grammar: its operator groups (bit operators and the
// two short-circuit operators do not mix without parentheses, comparisons and shifts do not
// chain) and template lists after the predeclared type generators.
#include "platform/gpu/wgsl/syntax.hpp"
#include "platform/gpu/wgsl/tokens.hpp"

#include "platform/base/try.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace gpu::wgsl {
namespace {

// Names after which `<` opens a template list. Declaring any of them is refused by the checker,
// so that this reading never meets a user's variable of that name.
constexpr std::string_view template_generators[] = {
    "vec2", "vec3", "vec4", "array", "ptr", "atomic", "bitcast", "mat2x2", "mat2x3", "mat2x4",
    "mat3x2", "mat3x3", "mat3x4", "mat4x2", "mat4x3", "mat4x4", "texture_1d", "texture_2d",
    "texture_2d_array", "texture_3d", "texture_cube", "texture_cube_array",
    "texture_multisampled_2d", "texture_storage_2d", "binding_array",
};

// Asked by primary(), where `<` might also mean less-than. type() has no need to ask, since a
// comparison cannot follow a type name there.
bool is_template_generator(std::string_view name) {
  return std::ranges::find(template_generators, name) != std::end(template_generators);
}

// Matches the whole symbol, so `<=` and `==` give nullopt, as does plain `=`, which statement()
// handles before calling this.
std::optional<BinaryOperator> compound_operator(std::string_view text) {
  static constexpr std::pair<std::string_view, BinaryOperator> table[] = {
      {"+=", BinaryOperator::add},         {"-=", BinaryOperator::subtract},
      {"*=", BinaryOperator::multiply},    {"/=", BinaryOperator::divide},
      {"%=", BinaryOperator::remainder},   {"&=", BinaryOperator::bit_and},
      {"|=", BinaryOperator::bit_or},      {"^=", BinaryOperator::bit_xor},
      {"<<=", BinaryOperator::shift_left}, {">>=", BinaryOperator::shift_right},
  };
  for (auto [symbol, op] : table) {
    if (symbol == text) return op;
  }
  return std::nullopt;
}

// Recursive-descent parser that moves forward through the tokens and never steps back. The first
// failure travels up through the callers and ends the parse. Besides the position it carries two
// pieces of state: m_depth, which bounds recursion, and m_in_template, which decides whether `>`
// ends a template list or is an operator. A global declaration is added to the module once it has
// been read completely. Names are stored as text and not resolved here.
class Parser {
 public:
  Parser(std::vector<Token> tokens, Module& module) : m_tokens(std::move(tokens)), m_module(module) {}

  // The loop ends because a successful global_declaration() consumes at least one token. A new
  // kind of declaration has to keep to that.
  Outcome run() {
    while (!at_end()) TRY(global_declaration());
    return {};
  }

 private:
  // ---- Token access ----

  const Token& peek(std::size_t offset = 0) const {
    // Clamped to the last token, so looking past the end keeps giving that token. The list must
    // not be empty, because size() - 1 would wrap around.
    return m_tokens[std::min(m_at + offset, m_tokens.size() - 1)];
  }
  bool at_end() const { return peek().kind == TokenKind::end; }
  bool is_symbol(std::string_view text, std::size_t offset = 0) const {
    return peek(offset).kind == TokenKind::symbol && peek(offset).text == text;
  }
  // Keywords arrive as ordinary identifier tokens, so a keyword that no caller tests for is read
  // as a name.
  bool is_keyword(std::string_view text) const {
    return peek().kind == TokenKind::identifier && peek().text == text;
  }
  // Stays on the last token instead of moving past it, which keeps m_at a valid index. The
  // returned reference remains valid because the token list is never resized.
  const Token& take() {
    const Token& token = m_tokens[m_at];
    if (m_at + 1 < m_tokens.size()) ++m_at;
    return token;
  }
  std::string describe(const Token& token) const {
    if (token.kind == TokenKind::end) return "the end of the text";
    return "'" + std::string(token.text) + "'";
  }
  std::unexpected<Diagnostic> expected_here(std::string_view what) const {
    return failure(peek().position, "expected " + std::string(what) + ", found " + describe(peek()));
  }
  Outcome expect(std::string_view symbol) {
    if (!is_symbol(symbol)) return expected_here("'" + std::string(symbol) + "'");
    take();
    return {};
  }
  bool accept(std::string_view symbol) {
    if (!is_symbol(symbol)) return false;
    take();
    return true;
  }
  Checked<Token> identifier(std::string_view what) {
    if (peek().kind != TokenKind::identifier) return expected_here(what);
    return take();
  }

  // Closes a template list; the `>` may be the first character of `>>`, `>=` or `>>=`.
  Outcome close_template() {
    // In `array<vec2<f32>>` the inner list cuts `>>` down to `>` without advancing, and the outer
    // list then takes that `>`. Likewise, in `var a: vec2<f32>= b` the `>=` becomes `=`, which
    // variable_declaration() accepts as the start of the initializer.
    Token& token = m_tokens[m_at];
    if (token.kind == TokenKind::symbol && token.text.starts_with(">")) {
      if (token.text == ">") {
        take();
      } else {
        token.text.remove_prefix(1);
        // Keeps later diagnostics pointing at the character that is left.
        ++token.position.column;
      }
      return {};
    }
    return expected_here("'>'");
  }

  // ---- Nesting ----

  class NestingGuard {
   public:
    // Counts one level of recursion for as long as the guard lives, so callers must hold it in a
    // named variable until they return.
    explicit NestingGuard(std::uint32_t* depth) : m_counter(depth) { ++*m_counter; }
    // enter() hands the guard out through a Checked, which moves it. The moved-from guard gets a
    // null pointer, so the level is given back just once.
    NestingGuard(NestingGuard&& other) noexcept : m_counter(std::exchange(other.m_counter, nullptr)) {}
    NestingGuard& operator=(NestingGuard&&) = delete;
    ~NestingGuard() {
      if (m_counter) --*m_counter;
    }

   private:
    std::uint32_t* m_counter;
  };
  // Levels count guarded calls, not brackets. In `((a))` each layer passes through expression()
  // and unary(), so six guards are alive when `a` is read.
  Checked<NestingGuard> enter(SourcePosition at) {
    if (m_depth >= max_nesting) return failure(at, "nesting is too deep");
    return NestingGuard(&m_depth);
  }

  // Limits the height of the tree, which m_depth does not see: `a + b + c` is built in a loop at
  // constant recursion, yet its height goes from 1 to 2 to 3. Destroying a tree recurses through
  // its children, so a very long chain has to be refused here.
  Checked<ExpressionPtr> make(SourcePosition at, auto node, std::uint32_t depth) {
    if (depth > 2 * max_nesting) return failure(at, "expression is too deeply nested");
    auto expression = std::make_unique<Expression>();
    expression->position = at;
    expression->node = std::move(node);
    expression->depth = depth;
    return expression;
  }
  Checked<ExpressionPtr> make_binary(SourcePosition at, BinaryOperator op, ExpressionPtr left,
                                     ExpressionPtr right) {
    // Computed before the call, because the operands are moved from in its arguments and the order
    // in which arguments are evaluated is unspecified.
    std::uint32_t depth = 1 + std::max(left->depth, right->depth);
    return make(at, BinaryExpression{.op = op, .left = std::move(left), .right = std::move(right)}, depth);
  }

  // ---- Module scope ----

  Checked<std::vector<Attribute>> attributes() {
    std::vector<Attribute> result;
    while (is_symbol("@")) {
      SourcePosition at = take().position;
      auto name = TRY(identifier("an attribute name"));
      Attribute attribute{.position = at, .name = std::string(name.text), .arguments = {}};
      if (accept("(")) {
        while (!is_symbol(")")) {
          attribute.arguments.push_back(TRY(expression()));
          if (!accept(",")) break;
        }
        TRY(expect(")"));
      }
      result.push_back(std::move(attribute));
    }
    return result;
  }

  Outcome global_declaration() {
    if (accept(";")) return {};
    // Taken before the attributes, so errors about a declaration that has some point at its first
    // `@`.
    SourcePosition at = peek().position;
    for (std::string_view directive : {"enable", "requires", "diagnostic"}) {
      if (is_keyword(directive)) {
        return failure(at, "'" + std::string(directive) + "' directives are not supported");
      }
    }
    auto attributes_before = TRY(attributes());
    // Keywords are tested here but not consumed; the method for each declaration takes its own
    // keyword.
    if (is_keyword("struct")) {
      if (!attributes_before.empty()) return failure(at, "structs take no attributes");
      return struct_declaration();
    }
    if (is_keyword("fn")) return function_declaration(std::move(attributes_before));
    if (is_keyword("var") || is_keyword("const")) {
      bool is_const = is_keyword("const");
      if (is_const && !attributes_before.empty()) return failure(at, "'const' takes no attributes");
      auto declaration = TRY(variable_declaration(true));
      declaration->attributes = std::move(attributes_before);
      TRY(expect(";"));
      m_module.globals.push_back(std::move(declaration));
      return {};
    }
    if (is_keyword("override")) return failure(at, "'override' declarations are not supported");
    if (is_keyword("alias")) return failure(at, "type aliases are not supported");
    if (is_keyword("const_assert")) return failure(at, "'const_assert' is not supported");
    if (is_keyword("let")) return failure(at, "'let' is not allowed at module scope");
    return expected_here("a declaration");
  }

  Outcome struct_declaration() {
    auto declaration = std::make_unique<StructDecl>();
    declaration->position = take().position;
    auto name = TRY(identifier("a struct name"));
    declaration->name = std::string(name.text);
    TRY(expect("{"));
    while (!is_symbol("}")) {
      StructMember member;
      member.attributes = TRY(attributes());
      auto member_name = TRY(identifier("a member name"));
      member.position = member_name.position;
      member.name = std::string(member_name.text);
      TRY(expect(":"));
      member.type_syntax = TRY(type());
      declaration->members.push_back(std::move(member));
      // A missing comma ends the list, so `a: f32 b: f32` is reported as a missing `}` at `b`. A
      // comma before the closing brace is fine.
      if (!accept(",")) break;
    }
    TRY(expect("}"));
    if (declaration->members.empty()) return failure(declaration->position, "a struct needs at least one member");
    accept(";");
    m_module.structs.push_back(std::move(declaration));
    return {};
  }

  Outcome function_declaration(std::vector<Attribute> attributes_before) {
    auto declaration = std::make_unique<FunctionDecl>();
    declaration->position = take().position;
    declaration->attributes = std::move(attributes_before);
    auto name = TRY(identifier("a function name"));
    declaration->name = std::string(name.text);
    TRY(expect("("));
    // Attributes come before the parameter name, and a trailing comma is accepted, as in struct
    // members.
    while (!is_symbol(")")) {
      auto parameter = std::make_unique<VariableDecl>();
      parameter->kind = VariableKind::parameter;
      parameter->attributes = TRY(attributes());
      auto parameter_name = TRY(identifier("a parameter name"));
      parameter->position = parameter_name.position;
      parameter->name = std::string(parameter_name.text);
      TRY(expect(":"));
      parameter->type_syntax = TRY(type());
      declaration->parameters.push_back(std::move(parameter));
      if (!accept(",")) break;
    }
    TRY(expect(")"));
    if (accept("->")) {
      declaration->return_attributes = TRY(attributes());
      declaration->return_syntax = TRY(type());
    }
    if (!is_symbol("{")) return expected_here("'{'");
    declaration->body = TRY(block());
    // Reached after the whole body has been read, so a failure inside it leaves no partial
    // function in the module.
    m_module.functions.push_back(std::move(declaration));
    return {};
  }

  // `var`, `let` or `const`, up to but not including the `;`.
  Checked<std::unique_ptr<VariableDecl>> variable_declaration(bool module_scope) {
    auto declaration = std::make_unique<VariableDecl>();
    declaration->module_scope = module_scope;
    const Token& keyword = take();
    // The last arm takes whatever is neither `var` nor `let`; callers have already checked that
    // the keyword is one of the three.
    declaration->kind = keyword.text == "var"   ? VariableKind::var
                        : keyword.text == "let" ? VariableKind::let
                                                : VariableKind::constant;
    if (declaration->kind == VariableKind::var && is_symbol("<")) {
      take();
      auto space = TRY(identifier("an address space"));
      declaration->address_space_syntax = std::string(space.text);
      declaration->address_space_position = space.position;
      // The access mode is read first so that the error can point at it, and a comma with no name
      // after it gets its own message.
      if (accept(",")) {
        auto access = TRY(identifier("an access mode"));
        return failure(access.position, "access modes are not supported");
      }
      TRY(close_template());
    }
    auto name = TRY(identifier("a name"));
    declaration->position = name.position;
    declaration->name = std::string(name.text);
    // Type and initializer are each optional at this stage; what is absent keeps its default in
    // the declaration.
    if (accept(":")) declaration->type_syntax = TRY(type());
    if (accept("=")) declaration->initializer = TRY(expression());
    return declaration;
  }

  // A type is a name with an optional template list; the checker gives it its meaning.
  Checked<TemplatedName> type() {
    auto guard = TRY(enter(peek().position));
    auto name = TRY(identifier("a type"));
    TemplatedName result{.position = name.position, .name = std::string(name.text), .has_template = false,
                         .arguments = {}};
    // Opens a list after any name, not just the known generators. Arguments inside the list go
    // through expression() instead, where the generator table applies.
    if (is_symbol("<")) TRY(template_list(result));
    return result;
  }

  // Expects `<` as the current token. An empty list is accepted and still sets has_template. While
  // the flag is set, a symbol starting with `>` ends the argument: `array<f32, a > b>` closes
  // after `a`, whereas `(a > b)` is read as a comparison.
  Outcome template_list(TemplatedName& name) {
    take();
    name.has_template = true;
    bool saved = m_in_template;
    m_in_template = true;
    while (!(peek().kind == TokenKind::symbol && peek().text.starts_with(">"))) {
      auto argument = expression();
      // Tested by hand so that the saved flag is put back on the error path as well.
      if (!argument) {
        m_in_template = saved;
        return std::unexpected(argument.error());
      }
      name.arguments.push_back(std::move(*argument));
      if (!accept(",")) break;
    }
    m_in_template = saved;
    return close_template();
  }

  // ---- Statements ----

  Checked<Block> block() {
    auto guard = TRY(enter(peek().position));
    TRY(expect("{"));
    Block result;
    while (!is_symbol("}")) {
      // Without this test a missing brace would be reported by statement() as a missing
      // expression.
      if (at_end()) return expected_here("'}'");
      if (accept(";")) continue;
      result.statements.push_back(TRY(statement()));
    }
    take();
    return result;
  }

  Checked<StatementPtr> make_statement(SourcePosition at, auto node) {
    auto statement = std::make_unique<Statement>();
    statement->position = at;
    statement->node = std::move(node);
    return statement;
  }

  Checked<StatementPtr> statement() {
    SourcePosition at = peek().position;
    if (is_symbol("@")) return failure(at, "attributes on statements are not supported");
    if (is_symbol("{")) return make_statement(at, TRY(block()));
    if (is_keyword("return")) {
      take();
      ReturnStatement node;
      if (!is_symbol(";")) node.value = TRY(expression());
      TRY(expect(";"));
      return make_statement(at, std::move(node));
    }
    if (is_keyword("if")) return if_statement();
    if (is_keyword("var") || is_keyword("let") || is_keyword("const")) {
      auto declaration = TRY(variable_declaration(false));
      TRY(expect(";"));
      return make_statement(at, DeclarationStatement{.declaration = std::move(declaration)});
    }
    // Loop keywords have to be caught before the expression code below, which would read `while
    // (x)` as a call to a function named `while`.
    for (std::string_view loop : {"for", "while", "loop"}) {
      if (is_keyword(loop)) return failure(at, "'" + std::string(loop) + "' loops are not supported");
    }
    for (std::string_view keyword : {"switch", "break", "continue", "continuing", "discard",
                                     "const_assert", "else"}) {
      if (is_keyword(keyword)) {
        if (keyword == "else") return failure(at, "'else' without 'if'");
        return failure(at, "'" + std::string(keyword) + "' is not supported");
      }
    }
    if (is_symbol("_")) return failure(at, "assignments to '_' are not supported");

    // Reads the left side with unary(), so no binary operator is absorbed: `a + b = c;` stops at
    // `+` and gets the error at the bottom. Whether the target can be assigned to is not tested
    // here.
    auto target = TRY(unary());
    if (is_symbol("=")) {
      take();
      auto value = TRY(expression());
      TRY(expect(";"));
      return make_statement(at, AssignmentStatement{.op = std::nullopt, .target = std::move(target),
                                                    .value = std::move(value)});
    }
    if (peek().kind == TokenKind::symbol) {
      // An operator here means read, combine and store; plain `=` is told apart by its empty `op`.
      if (auto op = compound_operator(peek().text)) {
        take();
        auto value = TRY(expression());
        TRY(expect(";"));
        return make_statement(at, AssignmentStatement{.op = op, .target = std::move(target),
                                                      .value = std::move(value)});
      }
      if (is_symbol("++") || is_symbol("--")) {
        bool increment = take().text == "++";
        TRY(expect(";"));
        return make_statement(at, IncrementStatement{.target = std::move(target), .increment = increment});
      }
    }
    // Calls are the one kind of expression allowed as a statement, and they must end there: `f() +
    // 1;` fails at the `+`.
    if (std::holds_alternative<CallExpression>(target->node)) {
      TRY(expect(";"));
      return make_statement(at, CallStatement{.call = std::move(target)});
    }
    return failure(at, "expected an assignment or a function call");
  }

  Checked<StatementPtr> if_statement() {
    // The guard stays alive while an else branch is read, so an else-if chain counts as nesting.
    // Directly in a function body, the block of the third `if` in a chain is level five: the body,
    // three `if`s and the block itself.
    auto guard = TRY(enter(peek().position));
    SourcePosition at = take().position;
    IfStatement node;
    node.condition = TRY(expression());
    if (!is_symbol("{")) return expected_here("'{'");
    node.then_block = TRY(block());
    if (is_keyword("else")) {
      take();
      if (is_keyword("if")) {
        // The chain is stored as an IfStatement inside the else branch, and a final `else` as a
        // Block. name_block() relies on there being no third form.
        node.else_branch = TRY(if_statement());
      } else {
        SourcePosition else_at = peek().position;
        if (!is_symbol("{")) return expected_here("'{' or 'if'");
        node.else_branch = TRY(make_statement(else_at, TRY(block())));
      }
    }
    return make_statement(at, std::move(node));
  }

  // ---- Expressions ----

  bool closes_template() const {
    return m_in_template && peek().kind == TokenKind::symbol && peek().text.starts_with(">");
  }

  std::optional<BinaryOperator> peek_operator() const {
    if (peek().kind != TokenKind::symbol) return std::nullopt;
    static constexpr std::pair<std::string_view, BinaryOperator> table[] = {
        {"+", BinaryOperator::add},          {"-", BinaryOperator::subtract},
        {"*", BinaryOperator::multiply},     {"/", BinaryOperator::divide},
        {"%", BinaryOperator::remainder},    {"&", BinaryOperator::bit_and},
        {"|", BinaryOperator::bit_or},       {"^", BinaryOperator::bit_xor},
        {"<<", BinaryOperator::shift_left},  {">>", BinaryOperator::shift_right},
        {"&&", BinaryOperator::logical_and}, {"||", BinaryOperator::logical_or},
        {"==", BinaryOperator::equal},       {"!=", BinaryOperator::not_equal},
        {"<", BinaryOperator::less},         {"<=", BinaryOperator::less_equal},
        {">", BinaryOperator::greater},      {">=", BinaryOperator::greater_equal},
    };
    // Has to come before the table search, so that the `>` closing a template list is not taken
    // for greater-than, nor `>>` for a shift.
    if (closes_template()) return std::nullopt;
    for (auto [symbol, op] : table) {
      if (symbol == peek().text) return op;
    }
    return std::nullopt;
  }

  // Depends on the order of the enum: `equal` and whatever is declared after it count as
  // comparisons. An operator of another group must be placed before it.
  static bool is_relational(BinaryOperator op) {
    return op >= BinaryOperator::equal;
  }
  static bool is_bitwise(BinaryOperator op) {
    return op == BinaryOperator::bit_and || op == BinaryOperator::bit_or || op == BinaryOperator::bit_xor;
  }
  static bool is_shift(BinaryOperator op) {
    return op == BinaryOperator::shift_left || op == BinaryOperator::shift_right;
  }
  static bool is_additive(BinaryOperator op) {
    return op == BinaryOperator::add || op == BinaryOperator::subtract;
  }
  static bool is_multiplicative(BinaryOperator op) {
    return op == BinaryOperator::multiply || op == BinaryOperator::divide || op == BinaryOperator::remainder;
  }

  // Reads one operand and lets the operator after it choose the group. A bit operator starts a
  // chain of that same operator over unary operands; otherwise the operand is passed to the
  // `_rest` methods, which continue from an operand already parsed. Chains lean left, so `a & b &
  // c` is `(a & b) & c`.
  Checked<ExpressionPtr> expression() {
    auto guard = TRY(enter(peek().position));
    auto first = TRY(unary());
    auto op = peek_operator();
    if (op && is_bitwise(*op)) {
      BinaryOperator chain = *op;
      while (auto next = peek_operator()) {
        if (*next != chain) {
          // Outside a chain's own operator nothing may follow without parentheses, so `a & b == c`
          // is an error here and does not depend on precedence.
          if (is_bitwise(*next) || is_relational(*next) || is_shift(*next) || is_additive(*next) ||
              is_multiplicative(*next) || *next == BinaryOperator::logical_and ||
              *next == BinaryOperator::logical_or) {
            return failure(peek().position, "mixing '" + std::string(operator_text(chain)) + "' with '" +
                                                std::string(operator_text(*next)) + "' needs parentheses");
          }
          break;
        }
        SourcePosition at = take().position;
        auto right = TRY(unary());
        first = TRY(make_binary(at, chain, std::move(first), std::move(right)));
      }
      return first;
    }
    auto left = TRY(relational_rest(std::move(first)));
    op = peek_operator();
    if (op && (*op == BinaryOperator::logical_and || *op == BinaryOperator::logical_or)) {
      BinaryOperator chain = *op;
      while (auto next = peek_operator()) {
        if (*next != chain) {
          if (*next == BinaryOperator::logical_and || *next == BinaryOperator::logical_or) {
            return failure(peek().position, "mixing '&&' with '||' needs parentheses");
          }
          break;
        }
        SourcePosition at = take().position;
        // Each side of `&&` or `||` may be a full comparison, as in `a < b && c < d`.
        auto right = TRY(relational_rest(TRY(unary())));
        left = TRY(make_binary(at, chain, std::move(left), std::move(right)));
      }
    }
    // Looks at the operator that stopped the parse. In `a < b < c` the second `<` is left over,
    // and in `a + b & c` the `&` is; both get a specific message instead of a complaint about a
    // missing symbol from the caller.
    if (auto next = peek_operator()) {
      if (is_relational(*next)) return failure(peek().position, "comparisons do not chain; add parentheses");
      if (is_bitwise(*next)) {
        return failure(peek().position, "mixing '" + std::string(operator_text(*next)) +
                                            "' with other operators needs parentheses");
      }
    }
    return left;
  }

  // Takes at most one comparison. A second one is left in place for expression() to refuse. The
  // node's position is that of the operator, as for other binary nodes.
  Checked<ExpressionPtr> relational_rest(ExpressionPtr first) {
    auto left = TRY(shift_rest(std::move(first)));
    auto op = peek_operator();
    if (op && is_relational(*op)) {
      SourcePosition at = take().position;
      auto right = TRY(shift_rest(TRY(unary())));
      return make_binary(at, *op, std::move(left), std::move(right));
    }
    return left;
  }

  // Handles either one shift or a sum of products, not both. Both operands of a shift must be
  // unary, so `a << b + c` fails after `b` and `a + b << c` fails in the loop below.
  Checked<ExpressionPtr> shift_rest(ExpressionPtr first) {
    auto op = peek_operator();
    if (op && is_shift(*op)) {
      SourcePosition at = take().position;
      auto right = TRY(unary());
      if (auto next = peek_operator(); next && (is_shift(*next) || is_additive(*next) || is_multiplicative(*next))) {
        return failure(peek().position, "the operands of a shift need parentheses");
      }
      return make_binary(at, *op, std::move(first), std::move(right));
    }
    auto left = TRY(multiplicative_rest(std::move(first)));
    while (auto next = peek_operator()) {
      if (is_shift(*next)) return failure(peek().position, "the operands of a shift need parentheses");
      if (!is_additive(*next)) break;
      SourcePosition at = take().position;
      // Each term is read as a whole product first, so `a + b * c - d` becomes `(a + (b * c)) -
      // d`.
      auto right = TRY(multiplicative_rest(TRY(unary())));
      left = TRY(make_binary(at, *next, std::move(left), std::move(right)));
    }
    return left;
  }

  // Leaning left matters for integers: `7 / 2 * 2` is `(7 / 2) * 2`, which gives 6, while grouping
  // from the right would give 1.
  Checked<ExpressionPtr> multiplicative_rest(ExpressionPtr left) {
    while (auto next = peek_operator()) {
      if (!is_multiplicative(*next)) break;
      SourcePosition at = take().position;
      auto right = TRY(unary());
      left = TRY(make_binary(at, *next, std::move(left), std::move(right)));
    }
    return left;
  }

  Checked<ExpressionPtr> unary() {
    auto guard = TRY(enter(peek().position));
    SourcePosition at = peek().position;
    // `&&` is included because two address-of signs in a row arrive as that single symbol.
    if (is_symbol("&") || is_symbol("*") || is_symbol("&&")) return failure(at, "pointers are not supported");
    std::optional<UnaryOperator> op;
    if (is_symbol("-")) op = UnaryOperator::negate;
    if (is_symbol("!")) op = UnaryOperator::logical_not;
    if (is_symbol("~")) op = UnaryOperator::complement;
    if (is_symbol("--")) return failure(at, "'--' is not an operator here; write '- -'");
    if (op) {
      take();
      // The recursive call reads the postfix parts too, so `-a.x` negates `a.x`. Repeated prefixes
      // such as `!!a` each use a nesting level.
      auto operand = TRY(unary());
      std::uint32_t depth = operand->depth + 1;
      return make(at, UnaryExpression{.op = *op, .operand = std::move(operand)}, depth);
    }
    auto result = TRY(primary());
    while (true) {
      if (is_symbol(".")) {
        SourcePosition dot = take().position;
        auto member = TRY(identifier("a member name"));
        // Read before `result` is moved into the new node. Each `.` or `[` adds one to the height,
        // so long access chains are limited by make() although this loop does not recurse.
        std::uint32_t depth = result->depth + 1;
        result = TRY(make(dot, MemberExpression{.base = std::move(result), .member = std::string(member.text),
                                                .member_position = member.position, .swizzle = {}, .field = -1},
                          depth));
      } else if (is_symbol("[")) {
        SourcePosition bracket = take().position;
        bool saved = m_in_template;
        // Brackets suspend the template rule, so `>` inside an index is a comparison again. The
        // old value returns afterwards, as the brackets may themselves be inside a template list.
        m_in_template = false;
        auto index = expression();
        m_in_template = saved;
        if (!index) return std::unexpected(index.error());
        TRY(expect("]"));
        std::uint32_t depth = 1 + std::max(result->depth, (*index)->depth);
        result = TRY(make(bracket, IndexExpression{.base = std::move(result), .index = std::move(*index)}, depth));
      } else {
        return result;
      }
    }
  }

  Checked<ExpressionPtr> primary() {
    SourcePosition at = peek().position;
    if (peek().kind == TokenKind::literal) {
      const Token& token = take();
      return make(at, LiteralExpression{.scalar = token.literal_type, .value = token.literal_value}, 1);
    }
    if (is_keyword("true") || is_keyword("false")) {
      bool value = take().text == "true";
      return make(at, LiteralExpression{.scalar = ScalarType::boolean, .value = {.integer = value, .real = 0}}, 1);
    }
    if (is_symbol("(")) {
      take();
      bool saved = m_in_template;
      m_in_template = false;
      auto inner = expression();
      m_in_template = saved;
      if (!inner) return std::unexpected(inner.error());
      TRY(expect(")"));
      // Parentheses leave no node behind: `(a)` is the same tree as `a`, with the inner position
      // and height. The grouping survives in the shape of the tree alone.
      return std::move(*inner);
    }
    if (peek().kind != TokenKind::identifier) return expected_here("an expression");
    const Token& token = take();
    TemplatedName name{.position = at, .name = std::string(token.text), .has_template = false, .arguments = {}};
    // After other names `<` is left for peek_operator() to read as less-than, so `a < b` stays a
    // comparison.
    if (is_symbol("<") && is_template_generator(name.name)) TRY(template_list(name));
    std::uint32_t depth = 1;
    // Template arguments add to the height as well: in `array<vec2<f32>, 4>`, `f32` is 1, `vec2`
    // is 2 and `array` is 3.
    for (const auto& argument : name.arguments) depth = std::max(depth, argument->depth + 1);
    // A name followed by `(` becomes a CallExpression whether it names a function or a type, as in
    // `vec2<f32>(x, y)`; `target` is left empty here.
    if (is_symbol("(")) {
      take();
      bool saved = m_in_template;
      m_in_template = false;
      std::vector<ExpressionPtr> arguments;
      while (!is_symbol(")")) {
        auto argument = expression();
        if (!argument) {
          m_in_template = saved;
          return std::unexpected(argument.error());
        }
        depth = std::max(depth, (*argument)->depth + 1);
        arguments.push_back(std::move(*argument));
        if (!accept(",")) break;
      }
      m_in_template = saved;
      TRY(expect(")"));
      return make(at, CallExpression{.callee = std::move(name), .arguments = std::move(arguments), .target = {}},
                  depth);
    }
    // Also covers type names used as template arguments, such as the `f32` in `vec2<f32>`.
    return make(at, IdentifierExpression{.name = std::move(name), .variable = nullptr}, depth);
  }

  // Owned by the parser because close_template() shortens tokens in place.
  std::vector<Token> m_tokens;
  std::size_t m_at = 0;
  Module& m_module;
  // Number of NestingGuards alive; changed by them alone.
  std::uint32_t m_depth = 0;
  bool m_in_template = false;
};

}  // namespace

// The tokens go away with the temporary parser, which is fine because the tree keeps names as its
// own strings. On failure the partly filled module is destroyed and the caller receives just the
// diagnostic.
Checked<std::unique_ptr<Module>> parse_module(std::string_view source) {
  auto tokens = TRY(tokenize(source));
  auto module = std::make_unique<Module>();
  TRY(Parser(std::move(tokens), *module).run());
  return module;
}

}  // namespace gpu::wgsl
