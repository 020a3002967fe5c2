// The line lists are rings that move the shorter side on a middle insert
// or removal. A long random run of every operation, with the head wrapping
// round and the ring growing, must leave them holding exactly what a plain
// sequence holds.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>

#include "terminal/terminal.h"

namespace {

TEST(LineList, BehavesAsASequenceUnderEveryOperation)
{
    std::mt19937 rng(3);
    LineList<std::string> list;
    std::deque<std::string> model;
    int next = 0;
    for (int step = 0; step < 20000; step++) {
        unsigned op = rng() % 9;
        // Keep the size moving between empty and a few hundred.
        if (model.size() > 300)
            op = 6;
        std::string v = "line " + std::to_string(next++) + std::string(rng() % 40, 'x');
        if (op <= 1) {
            list.push_back(v);
            model.push_back(v);
        } else if (op <= 3) {
            size_t at = rng() % (model.size() + 1);
            list.insert(int(at), v);
            model.insert(model.begin() + long(at), v);
        } else if (op == 4 && !model.empty()) {
            ASSERT_EQ(list.pop_front(), model.front());
            model.pop_front();
        } else if (op == 8 && !model.empty()) {
            // The oldest line's storage handed back as the newest.
            std::string& back = list.move_front_to_back();
            ASSERT_EQ(back, model.front()) << "step " << step;
            back += v;
            model.push_back(model.front() + v);
            model.pop_front();
        } else if (op >= 5 && !model.empty()) {
            size_t at = rng() % model.size();
            ASSERT_EQ(list.remove(int(at)), model[at]) << "step " << step;
            model.erase(model.begin() + long(at));
        }
        if (step % 5000 == 4999) {
            LineList<std::string> other;
            other.swap(list);
            ASSERT_EQ(list.size(), 0);
            list.swap(other);
        }
        ASSERT_EQ(list.size(), int(model.size())) << "step " << step;
        if (!model.empty()) {
            ASSERT_EQ(list.at(0), model.front()) << "step " << step;
            ASSERT_EQ(list.at(list.size() - 1), model.back()) << "step " << step;
        }
    }
    for (size_t k = 0; k < model.size(); k++)
        EXPECT_EQ(list.at(int(k)), model[k]) << "index " << k;
    // A full ring turns in place.
    list.clear();
    model.clear();
    for (int k = 0; k < 64; k++) {
        list.push_back(std::to_string(k));
        model.push_back(std::to_string(k));
    }
    for (int k = 0; k < 100; k++) {
        list.move_front_to_back() += "+";
        model.push_back(model.front() + "+");
        model.pop_front();
    }
    for (size_t k = 0; k < model.size(); k++)
        EXPECT_EQ(list.at(int(k)), model[k]) << "index " << k;
    list.clear();
    EXPECT_EQ(list.size(), 0);
    list.push_back("after clear");
    EXPECT_EQ(list.at(0), "after clear");
}

}  // namespace
