// SPDX-License-Identifier: MIT
// The mapping configuration file reader, the key lookup and the mapping list.
// What the checker's report makes of a reading is in conf_report.cpp.
//
// The reader runs once per daemon run. Each call starts from an empty pin
// table and an empty list, so that the checker and the tests can read many
// files in one process; the daemon never sees a second call. The nodes and
// texts of an earlier call belong to whoever received them.
#include "config/read_conf_file.h"

#include "config/keydefs.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static constexpr std::size_t NAME_BUFFER_SIZE = 80;  // 79 characters and the NUL
static constexpr std::size_t LINE_BUFFER_SIZE = 624; // 623 characters per read and the NUL
static constexpr int MAPPING_FIELDS = 5;
static constexpr const char *HOME_CONF_FORMAT = "%s/.vorlix_gpio_mapping.conf";
static constexpr const char *HOME_CONF_SHOWN = "$HOME/.vorlix_gpio_mapping.conf";
static constexpr const char *ETC_CONF = "/etc/vorlix_gpio_mapping.conf";
static constexpr const char *CWD_CONF = "./vorlix_gpio_mapping.conf";

static int gpio_pins[MAX_GPIO_PINS];
static int count_valid_gpios;
static mapping_node *head_chained_list_mapping_gpio;

// ---- Mapping list ---------------------------------------------------------

// Appends a heap copy of record at *tail, the link that ends a list, and
// moves tail on to the new node's link: a constant cost per node. Null when
// the node could not be allocated (the list is then unchanged).
static mapping_node *append_at(mapping_node **&tail, const mapping_node *record)
{
    auto *node = static_cast<mapping_node *>(std::malloc(sizeof(mapping_node)));
    if (node == nullptr)
        return nullptr;
    *node = *record;
    node->next = nullptr;
    *tail = node;
    tail = &node->next;
    return node;
}

void push(mapping_node **head_ref, const mapping_node *record)
{
    mapping_node **tail = head_ref;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    (void)append_at(tail, record);
}

void swap(mapping_node *a, mapping_node *b)
{
    const mapping_node saved = *a;
    *a = *b;
    *b = saved;
    // The records moved, the nodes stay: a's next now holds what followed b.
    b->next = a->next;
    a->next = b;
}

// Cuts the list after its first count nodes and returns what followed them
// (null when the list is that short or shorter).
static mapping_node *cut_after(mapping_node *list, std::size_t count)
{
    for (std::size_t i = 1; list != nullptr && i < count; ++i)
        list = list->next;
    if (list == nullptr)
        return nullptr;
    mapping_node *rest = list->next;
    list->next = nullptr;
    return rest;
}

// Links the sorted runs left and right, in falling nb_pins, at *tail and
// returns the link that ends the merged run. On equal nb_pins the node of
// left comes first, so equal nodes keep their order.
static mapping_node **merge_runs(mapping_node *left, mapping_node *right, mapping_node **tail)
{
    while (left != nullptr && right != nullptr) {
        mapping_node *&taken = right->nb_pins > left->nb_pins ? right : left;
        *tail = taken;
        tail = &taken->next;
        taken = taken->next;
    }
    *tail = left != nullptr ? left : right;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    return tail;
}

// A bottom-up merge sort: runs of 1, 2, 4 ... nodes merged in pairs, until
// a pass merges a single pair, which leaves one run. Returns the first node
// of the sorted list; allocates nothing.
static mapping_node *merge_sort(mapping_node *list)
{
    for (std::size_t width = 1;; width *= 2) {
        mapping_node *sorted = nullptr;
        mapping_node **tail = &sorted;
        mapping_node *rest = list;
        std::size_t merges = 0;
        while (rest != nullptr) {
            mapping_node *left = rest;
            mapping_node *right = cut_after(left, width);
            rest = cut_after(right, width);
            tail = merge_runs(left, right, tail);
            ++merges;
        }
        if (merges <= 1)
            return sorted;
        list = sorted;
    }
}

// The nodes first (the list's first node before the sort) and leader (its
// first node after) trade places and records, so that first is the head
// again and holds leader's record, and the order of the records is kept.
static void restore_head(mapping_node *first, mapping_node *leader)
{
    mapping_node *before_first = leader;
    while (before_first->next != first)
        before_first = before_first->next;
    mapping_node *const after_leader = leader->next;
    mapping_node *const after_first = first->next;
    const mapping_node saved = *first;
    *first = *leader;
    *leader = saved;
    if (before_first == leader) {
        first->next = leader;
        leader->next = after_first;
    } else {
        first->next = after_leader;
        before_first->next = leader;
        leader->next = after_first;
    }
}

void bubbleSort(mapping_node *start)
{
    if (start == nullptr)
        return;
    mapping_node *const leader = merge_sort(start);
    if (leader != start)
        restore_head(start, leader);
}

void print_all_chained_list(mapping_node *head)
{
    for (mapping_node *node = head; node != nullptr; node = node->next)
        print_chained_list_node(node);
}

void print_chained_list_node(mapping_node *node)
{
    (void)node; // debug dump hook: silent in the shipped daemon
}

static void free_record_texts(mapping_node *record)
{
    std::free(record->shell_command);
    std::free(record->label);
    std::free(record->description);
    record->shell_command = nullptr;
    record->label = nullptr;
    record->description = nullptr;
}

void free_mapping_list(mapping_node *head)
{
    while (head != nullptr) {
        mapping_node *next = head->next;
        free_record_texts(head);
        std::free(head);
        head = next;
    }
}

// ---- Key names and pins ---------------------------------------------------

int find_key(const char *name)
{
    for (const key_def *key = key_names; key->code >= 0; ++key) {
        if (std::strncmp(key->name, name, sizeof key->name) == 0)
            return key->code;
    }
    return 0;
}

int get_idx_pin(const int *pins, int count, int pin)
{
    for (int idx = 0; idx < count; ++idx) {
        if (pins[idx] == pin)
            return idx;
    }
    return -1;
}

void print_gpios(const int *pins, int count)
{
    (void)pins; // debug dump hook: silent in the shipped daemon
    (void)count;
}

// ---- Line handling --------------------------------------------------------

// The next token of rest, split as strtok splits: separators in a row, at the
// start or at the end yield no empty token. Each split keeps its own rest, so
// a nested split cannot disturb the outer one.
static bool next_token(std::string_view &rest, char separator, std::string_view &token)
{
    const std::size_t begin = rest.find_first_not_of(separator);
    if (begin == std::string_view::npos) {
        rest = {};
        return false;
    }
    rest.remove_prefix(begin);
    const std::size_t end = rest.find(separator);
    // Views are cut with remove_prefix and the length constructor, never
    // substr: substr's range check calls into the C++ runtime, which the
    // daemon does not link.
    token = std::string_view(rest.data(), end == std::string_view::npos ? rest.size() : end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return true;
}

// Blanks are spaces only; a tab stays part of the field.
static std::string_view skip_blanks(std::string_view field)
{
    const std::size_t begin = field.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return {};
    field.remove_prefix(begin);
    return field;
}

static bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A number as atoi reads it: white space skipped, an optional sign, the digits
// up to the first other character, 0 without digits. Where atoi would be
// undefined (a value beyond int), the value saturates at INT_MIN or INT_MAX.
static int number_of(std::string_view token)
{
    std::size_t i = 0;
    while (i < token.size() && is_c_space(token[i]))
        ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
        negative = token[i] == '-';
        ++i;
    }
    constexpr long long limit = static_cast<long long>(INT_MAX) + 1;
    long long value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        if (value > limit)
            value = limit;
    }
    if (negative)
        return static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// A token stands for a number when atoi gives it a non-zero value or it is
// written exactly "0".
static bool is_number_token(std::string_view token, int value)
{
    return value != 0 || token == "0";
}

static char *copy_text(std::string_view text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy == nullptr)
        return nullptr;
    if (!text.empty())
        std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return copy;
}

static void read_pin_line(std::string_view line, const conf_watcher *watcher)
{
    std::string_view rest = line;
    std::string_view token;
    while (next_token(rest, ',', token)) {
        const int value = number_of(token);
        const bool number = is_number_token(token, value);
        // The table holds MAX_GPIO_PINS entries; pin numbers beyond are ignored.
        if (number && count_valid_gpios < MAX_GPIO_PINS) {
            gpio_pins[count_valid_gpios++] = value;
        } else if (watcher != nullptr) {
            watcher->pin_drop(watcher->context, token, number);
        }
    }
}

static conf_verdict read_chord(std::string_view field, mapping_node &record,
                               std::string_view &culprit)
{
    std::string_view rest = field;
    std::string_view piece;
    int nb_pins = 0;
    while (next_token(rest, '+', piece)) {
        const int value = number_of(piece);
        culprit = piece;
        if (!is_number_token(piece, value))
            return conf_verdict::chord_not_a_number;
        const int idx = get_idx_pin(gpio_pins, count_valid_gpios, value);
        if (idx < 0)
            return conf_verdict::chord_pin_unknown;
        // A chord longer than a mapping holds invalidates its line rather
        // than firing on a part of what the user wrote.
        if (nb_pins == MAX_PINS_PER_MAPPING) {
            culprit = field;
            return conf_verdict::chord_too_long;
        }
        record.pin_idx[nb_pins++] = idx;
    }
    record.nb_pins = nb_pins;
    return conf_verdict::accepted;
}

static conf_verdict read_action(std::string_view field, mapping_node &record)
{
    if (record.type == MAPPING_KEYBOARD) {
        std::array<char, LINE_BUFFER_SIZE> name{};
        if (!field.empty())
            std::memcpy(name.data(), field.data(),
                        field.size() < name.size() ? field.size() : name.size() - 1);
        record.key_code = find_key(name.data());
        return record.key_code == 0 ? conf_verdict::unknown_key_name : conf_verdict::accepted;
    }
    record.shell_command = copy_text(field);
    return record.shell_command == nullptr ? conf_verdict::out_of_memory : conf_verdict::accepted;
}

// Fields 4 and 5: blanks only store nothing.
static conf_verdict read_free_text(std::string_view field, char *&text)
{
    if (field.empty())
        return conf_verdict::accepted;
    text = copy_text(field);
    return text == nullptr ? conf_verdict::out_of_memory : conf_verdict::accepted;
}

// Fills record from one mapping line. The record is cleared first, so no
// line inherits a field from an earlier one; a line that ends before its
// type or its key name / command names no action and is invalid. On any
// verdict but accepted, the texts the line allocated are freed again.
static conf_verdict read_mapping_line(std::string_view line, mapping_node &record,
                                      std::string_view &culprit)
{
    record = mapping_node{};
    std::string_view rest = line;
    std::string_view field;
    int number = 0;
    conf_verdict verdict = conf_verdict::accepted;
    while (verdict == conf_verdict::accepted && number < MAPPING_FIELDS &&
           next_token(rest, ',', field)) {
        ++number;
        field = skip_blanks(field);
        culprit = field;
        switch (number) {
        case 1:
            verdict = read_chord(field, record, culprit);
            break;
        case 2:
            if (field == "KEYBOARD")
                record.type = MAPPING_KEYBOARD;
            else if (field == "SHELL_COMMAND")
                record.type = MAPPING_SHELL_COMMAND;
            else
                verdict = conf_verdict::unknown_type;
            break;
        case 3:
            verdict = read_action(field, record);
            break;
        case 4:
            verdict = read_free_text(field, record.label);
            break;
        default:
            verdict = read_free_text(field, record.description);
            break;
        }
    }
    if (verdict == conf_verdict::accepted && number < 3) {
        culprit = {};
        verdict = number < 2 ? conf_verdict::missing_type : conf_verdict::missing_action;
    }
    if (verdict != conf_verdict::accepted)
        free_record_texts(&record);
    return verdict;
}

// The length of what fgets stored, NUL bytes included: the buffer was filled
// with newlines before the read, so the terminating NUL is the last NUL in it.
static std::size_t read_length(const char *buffer, std::size_t size)
{
    std::size_t end = size;
    while (end > 0 && buffer[end - 1] != '\0')
        --end;
    return end == 0 ? 0 : end - 1;
}

// Reading stops at the bounds: a file that goes on and on (or one made by
// mistake, a log, say) must not hold up the start for long.
struct read_bound {
    long lines = 0; // newlines read
    long bytes = 0; // bytes read
    bool lines_reached() const { return lines >= MAPPING_CONF_MAX_LINES; }
    bool bytes_reached() const { return bytes >= MAPPING_CONF_MAX_BYTES; }
};

// The bound was reached: whether the file goes on (then it was cut).
static bool goes_on(FILE *file)
{
    const int next = std::getc(file);
    if (next == EOF)
        return false;
    std::ungetc(next, file);
    return true;
}

static void report_cut(const char *name, bool at_lines, const conf_watcher *watcher)
{
    if (watcher != nullptr) {
        watcher->cut(watcher->context, at_lines);
        return;
    }
    std::fprintf(stderr, "%s: read only the first %ld %s; the rest of the file is ignored\n",
                 name != nullptr ? name : "mapping file",
                 at_lines ? MAPPING_CONF_MAX_LINES : MAPPING_CONF_MAX_BYTES,
                 at_lines ? "lines" : "bytes");
}

static void read_lines(FILE *file, const char *name, const conf_watcher *watcher)
{
    char line[LINE_BUFFER_SIZE];
    bool pin_line_read = false;
    int line_number = 1;
    int piece = 1;
    read_bound bound;
    // The link that ends the list: each mapping is appended there.
    mapping_node **tail = &head_chained_list_mapping_gpio;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    while (!std::feof(file) && !std::ferror(file)) {
        if (bound.lines_reached() || bound.bytes_reached()) {
            if (goes_on(file))
                report_cut(name, bound.lines_reached(), watcher);
            break;
        }
        // A read never goes past the byte bound.
        const long room = MAPPING_CONF_MAX_BYTES - bound.bytes;
        const int read_size = room < static_cast<long>(sizeof line) ? static_cast<int>(room) + 1
                                                                    : static_cast<int>(sizeof line);
        std::memset(line, '\n', sizeof line);
        if (std::fgets(line, read_size, file) == nullptr) {
            if (std::ferror(file) && watcher != nullptr)
                watcher->read_error(watcher->context, errno);
            break;
        }
        const std::size_t stored = read_length(line, static_cast<std::size_t>(read_size));
        const bool line_ends = stored > 0 && line[stored - 1] == '\n';
        bound.bytes += static_cast<long>(stored);
        bound.lines += line_ends ? 1 : 0;
        std::string_view text(line, std::strlen(line));

        conf_line_seen seen;
        seen.line_number = line_number;
        seen.piece = piece;
        seen.had_nul = text.size() != stored;
        if (text.size() <= 1) {
            seen.kind = conf_line_kind::empty;
        } else if (text[0] == '#') {
            seen.kind = conf_line_kind::comment;
        } else {
            if (text.back() == '\n')
                text.remove_suffix(1);
            if (!pin_line_read) {
                seen.kind = conf_line_kind::pin_line;
                seen.verdict = conf_verdict::accepted;
                read_pin_line(text, watcher);
                pin_line_read = true;
            } else {
                seen.kind = conf_line_kind::mapping;
                mapping_node record;
                std::string_view culprit;
                seen.verdict = read_mapping_line(text, record, culprit);
                if (seen.verdict == conf_verdict::accepted && append_at(tail, &record) == nullptr) {
                    free_record_texts(&record);
                    seen.verdict = conf_verdict::out_of_memory;
                }
                seen.field = culprit;
                seen.nb_pins = record.nb_pins;
            }
        }
        if (watcher != nullptr) {
            if (!text.empty() && text.back() == '\n')
                text.remove_suffix(1);
            seen.text = text;
            watcher->line(watcher->context, seen);
        }
        if (line_ends) {
            ++line_number;
            piece = 1;
        } else {
            ++piece;
        }
    }
}

// ---- Finding the file -----------------------------------------------------

// Why a name that exists is no mapping file: only a regular file is read. A
// FIFO would block the start until some writer came, a device such as
// /dev/zero would never end, a directory cannot be read. Null for a regular
// file.
static const char *not_regular(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return nullptr;
    if (S_ISDIR(st.st_mode))
        return "a directory, not a regular file";
    if (S_ISFIFO(st.st_mode))
        return "a FIFO (named pipe), not a regular file";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        return "a device, not a regular file";
    if (S_ISSOCK(st.st_mode))
        return "a socket, not a regular file";
    return "not a regular file";
}

// What became of one name of the search.
struct candidate_outcome {
    const char *name = nullptr;
    int error = 0;                     // errno of the failed open
    const char *passed_over = nullptr; // why it was not read (set: error is 0)
};

// Opens a name for reading when it is a regular file. The type is looked at
// before the open, so a FIFO is never opened (which would wake a writer
// waiting on it), and again on the descriptor, which is opened without
// blocking, in case the name changed in between. The descriptor is
// close-on-exec: the daemon's commands must not inherit it.
static FILE *open_regular(const char *name, candidate_outcome &outcome)
{
    outcome = {name, 0, nullptr};
    struct stat st = {};
    if (stat(name, &st) == 0 && (outcome.passed_over = not_regular(st)) != nullptr)
        return nullptr;
    const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        outcome.error = errno;
        return nullptr;
    }
    if (fstat(fd, &st) != 0 || (outcome.passed_over = not_regular(st)) != nullptr) {
        if (outcome.passed_over == nullptr)
            outcome.error = errno;
        close(fd);
        return nullptr;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FILE *file = fdopen(fd, "r");
    if (file == nullptr) {
        outcome.error = errno;
        close(fd);
    }
    return file;
}

static FILE *open_candidate(const char *name, const conf_watcher *watcher,
                            candidate_outcome &outcome)
{
    FILE *file = open_regular(name, outcome);
    if (watcher != nullptr)
        watcher->candidate(watcher->context, name, outcome.error, outcome.passed_over);
    return file;
}

// What an unwatched search prints (the daemon's): nothing when the first name
// opens; a line for each name passed over as no regular file when a later one
// opens; when none opens, one line per name, in the order of the search, each
// as perror writes it with the error of the last failed open, or with the
// reason the name was passed over.
static void report_search(const candidate_outcome *outcomes, int tried, bool found)
{
    int last_error = 0;
    for (int i = 0; i < tried; ++i) {
        if (outcomes[i].error != 0)
            last_error = outcomes[i].error;
    }
    for (int i = 0; i < tried; ++i) {
        const candidate_outcome &c = outcomes[i];
        if (c.passed_over != nullptr)
            std::fprintf(stderr, "%s: %s%s\n", c.name, c.passed_over, found ? "; skipped" : "");
        else if (!found)
            std::fprintf(stderr, "%s: %s\n", c.name, std::strerror(last_error));
    }
}

// The first of the three names that opens and is a regular file. A HOME that
// is unset, or too long for the name buffer, is not tried at all: a truncated
// name could open some other file. Its error line then says why it was
// skipped.
static FILE *open_conf_file(const conf_watcher *watcher, char (&name)[NAME_BUFFER_SIZE],
                            const char **opened)
{
    constexpr int names = 3;
    candidate_outcome outcomes[names];
    int tried = 0;
    FILE *file = nullptr;
    const char *home = std::getenv("HOME");
    const char *home_problem = nullptr;
    if (home == nullptr) {
        home_problem = "HOME is not set";
    } else {
        const int length = std::snprintf(name, sizeof name, HOME_CONF_FORMAT, home);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof name)
            home_problem = "HOME is too long for a file name of at most 79 characters";
        else
            file = open_candidate(name, watcher, outcomes[tried++]);
        *opened = name;
    }
    if (home_problem != nullptr) {
        outcomes[tried++] = {HOME_CONF_SHOWN, 0, home_problem};
        if (watcher != nullptr)
            watcher->candidate(watcher->context, HOME_CONF_SHOWN, 0, home_problem);
    }
    for (const char *fallback : {ETC_CONF, CWD_CONF}) {
        if (file != nullptr)
            break;
        file = open_candidate(fallback, watcher, outcomes[tried++]);
        *opened = fallback;
    }
    // The HOME problem is said only when no file opens.
    if (home_problem != nullptr && file != nullptr)
        outcomes[0].passed_over = nullptr;
    if (watcher == nullptr)
        report_search(outcomes, tried, file != nullptr);
    return file;
}

// ---- Entry points ---------------------------------------------------------

// Everything after the open: the lines, the sort, the debug hooks and the
// three results. The stream stays open; whoever opened it closes it.
static void read_open_conf(FILE *file, const char *name, const conf_watcher *watcher,
                           mapping_node **mapping_list, int *nb_valid_gpios, int **valid_gpio_pins)
{
    if (file != nullptr)
        read_lines(file, name, watcher);

    bubbleSort(head_chained_list_mapping_gpio);
    print_all_chained_list(head_chained_list_mapping_gpio);
    print_gpios(gpio_pins, count_valid_gpios);

    *mapping_list = head_chained_list_mapping_gpio;
    *nb_valid_gpios = count_valid_gpios;
    *valid_gpio_pins = gpio_pins;
}

static void start_empty()
{
    count_valid_gpios = 0;
    head_chained_list_mapping_gpio = nullptr;
}

void read_mapping_conf_stream_watched(FILE *file, const conf_watcher *watcher,
                                      mapping_node **mapping_list, int *nb_valid_gpios,
                                      int **valid_gpio_pins)
{
    start_empty();
    read_open_conf(file, nullptr, watcher, mapping_list, nb_valid_gpios, valid_gpio_pins);
}

void read_mapping_conf_watched(const char *path, const conf_watcher *watcher,
                               mapping_node **mapping_list, int *nb_valid_gpios,
                               int **valid_gpio_pins)
{
    start_empty();
    char name[NAME_BUFFER_SIZE] = {};
    const char *opened = path;
    FILE *file = nullptr;
    if (path == nullptr) {
        file = open_conf_file(watcher, name, &opened);
    } else {
        candidate_outcome outcome;
        file = open_candidate(path, watcher, outcome);
        if (watcher == nullptr && file == nullptr)
            report_search(&outcome, 1, false);
    }
    read_open_conf(file, opened, watcher, mapping_list, nb_valid_gpios, valid_gpio_pins);
    if (file != nullptr)
        std::fclose(file);
}

void get_mapping_from_conf_file(mapping_node **mapping_list, int *nb_valid_gpios,
                                int **valid_gpio_pins)
{
    read_mapping_conf_watched(nullptr, nullptr, mapping_list, nb_valid_gpios, valid_gpio_pins);
}
