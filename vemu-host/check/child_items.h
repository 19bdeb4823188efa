// Work items that the commands other than check give the child: calls of
// the plugin's script functions, with the records, the time limit and the
// fresh child after a fault that check's rows have. Each item begins with
// a B record of its index among the child's items and ends with one line;
// a line before any item is the setup's (the load, the registration), and
// ends the run.
#ifndef VEMU_CHECK_CHILD_ITEMS_H
#define VEMU_CHECK_CHILD_ITEMS_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "check_command.h"
#include "endings.h"
#include "run.h"

// The child's argument that starts the items' own arguments.
extern const char kItemsOption[];

// Where the work's lines go: the child's records, or the command itself
// with --in-process.
class ItemSink {
public:
    virtual ~ItemSink() = default;
    virtual void Begin(int item) = 0;
    virtual void Line(const CheckLine &line) = 0;
};

// Runs the items that arguments name in run, the plugin not yet loaded;
// false when it stopped after a call that faulted (stop_on_fault), so that
// a fresh child runs the rest.
using ItemWork = bool (*)(Run *run, ItemSink *sink, const std::vector<std::string> &arguments, bool stop_on_fault);

// The child's side of check and of these commands: runs the checks that
// its arguments name, then the items after kItemsOption by work, and
// writes their records to the results handle; the exit status.
int RunChild(const std::vector<std::string> &arguments, intptr_t results, ItemWork work);

// An item, or the setup (item -1), whose child ended or ran past the limit
// before its line: the call it made last and how the child ended.
struct ItemEnded {
    bool timed_out = false;
    double limit = 0;
    std::string call;
    EndingWords ending;
};

struct ItemRun {
    std::string path;
    double setup_limit = 5;
    // The child's item arguments for these items, in this order.
    std::function<std::vector<std::string>(const std::vector<int> &items)> arguments;
    std::function<double(int item)> limit;
    std::function<void(int item, const CheckLine &line)> line;
    std::function<void(int item, const ItemEnded &ended)> ended;
    // When set, what the children wrote to their stdout and stderr, as far
    // as captured, is appended here.
    std::string *output = nullptr;
};

// Runs items 0 to count - 1 in children, a fresh one after each that ends
// otherwise than by finishing them; every item gets a line or an ending,
// unless the setup's line or ending (item -1) ended the run.
void RunItems(const ItemRun &run, int count);

// A steady clock's seconds, for limits and the time that a line took.
double Seconds();

// "5", "0.5": a limit as the lines show it.
std::string Limit(double seconds);

// The line of a call (shown) that passed its limit.
CheckLine TimeLimitLine(const std::string &call, double seconds);

#endif
