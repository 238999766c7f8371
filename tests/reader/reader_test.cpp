// The table reader: reading and checking table files, and look-up on the grid
// and between its points. Called from C++ here, as a C++ program would.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "perf_table/reader.h"
#include "test_util.h"

namespace {

using pt_test::temp_dir;
using pt_test::write_file;

void put_le(std::string* out, double v) {
    uint64_t bits;
    memcpy(&bits, &v, 8);
    for (int k = 0; k < 8; k++)
        out->push_back((char)(bits >> (8 * k) & 0xff));
}

// Results of a table as functions of the indices and the grid values.
struct results {
    double (*isp)(int i, int j, double of, double cp);
    double (*cs)(int i, int j, double of, double cp);
    double (*cf)(int i, int j, double of, double cp);
    double (*ep)(int i, int j, double of, double cp);
};

// A file image on the grid with the results given; every field is settable
// afterwards with set().
std::string image(const results& f, double nzr = 5) {
    std::string t;
    for (int i = 0; i < PT_OF_COUNT; i++) {
        for (int j = 0; j < PT_CP_COUNT; j++) {
            const double of = pt_of_values[i], cp = pt_cp_values[j];
            put_le(&t, of);
            put_le(&t, cp);
            put_le(&t, nzr);
            put_le(&t, f.isp(i, j, of, cp));
            put_le(&t, f.cs(i, j, of, cp));
            put_le(&t, f.cf(i, j, of, cp));
            put_le(&t, f.ep(i, j, of, cp));
        }
    }
    return t;
}

void set(std::string* t, int record, int field, double v) {
    std::string b;
    put_le(&b, v);
    t->replace((size_t)record * 56 + (size_t)field * 8, 8, b);
}

// Every record told apart by its indices.
const results distinct = {
    [](int i, int j, double, double) { return 1000.0 * i + j + 0.25; },
    [](int i, int j, double, double) { return 10000.0 * j + i + 0.5; },
    [](int i, int j, double, double) { return i + 1 + j / 64.0; },
    [](int i, int j, double, double) { return j + 0.125 + i / 32.0; },
};

// Bilinear in O/F and pressure: reproduced by bilinear interpolation in every cell.
const results bilinear = {
    [](int, int, double of, double cp) { return 150 + 3 * of + 0.05 * cp + 0.001 * of * cp; },
    [](int, int, double of, double cp) { return 4000 - 7 * of + 0.5 * cp - 0.002 * of * cp; },
    [](int, int, double of, double cp) { return 1.4 + 0.01 * of - 0.0001 * cp; },
    [](int, int, double of, double cp) { return 0.002 * cp - 0.0005 * of + 1e-5 * of * cp; },
};

struct read_result {
    int ret;
    std::string error;
};

read_result read_path(const std::string& path, pt_table* table) {
    char error[256] = "untouched";
    int ret = pt_table_read(path.c_str(), table, error, sizeof error);
    return {ret, error};
}

pt_table read_image(const std::string& bytes) {
    temp_dir d;
    write_file(d / "t.tab", bytes);
    pt_table t;
    read_result r = read_path(d / "t.tab", &t);
    EXPECT_EQ(r.ret, 0) << r.error;
    return t;
}

bool same_bits(const pt_point& a, const pt_point& b) { return memcmp(&a, &b, sizeof a) == 0; }

TEST(ReaderRead, EveryRecordInFileOrder) {
    const std::string bytes = image(distinct, 40.5);
    pt_table t = read_image(bytes);
    for (int i = 0; i < PT_OF_COUNT; i++) {
        for (int j = 0; j < PT_CP_COUNT; j++) {
            const pt_point& p = t.records[i * PT_CP_COUNT + j];
            const double of = pt_of_values[i], cp = pt_cp_values[j];
            EXPECT_EQ(p.of, of);
            EXPECT_EQ(p.cp, cp);
            EXPECT_EQ(p.nzr, 40.5);
            EXPECT_EQ(p.isp, distinct.isp(i, j, of, cp));
            EXPECT_EQ(p.cs, distinct.cs(i, j, of, cp));
            EXPECT_EQ(p.cf, distinct.cf(i, j, of, cp));
            EXPECT_EQ(p.ep, distinct.ep(i, j, of, cp));
        }
    }
    // The image in memory decodes to the same table.
    pt_table d;
    char error[128];
    ASSERT_EQ(pt_table_decode(bytes.data(), bytes.size(), &d, error, sizeof error), 0) << error;
    EXPECT_EQ(memcmp(&d, &t, sizeof t), 0);
}

TEST(ReaderRead, Refusals) {
    struct {
        const char* name;
        std::string bytes;
        std::string reason;  // after "PATH: "
    } cases[] = {
        {"empty", "", "not a table file: 0 bytes, a table has 23800"},
        {"one short", image(distinct).substr(1),
         "not a table file: 23799 bytes, a table has 23800"},
        {"one long", image(distinct) + "x", "not a table file: 23801 bytes, a table has 23800"},
    };
    std::string t = image(distinct);
    set(&t, 18, 0, 1.25);  // record 18: O/F 1.5
    std::vector<std::pair<std::string, std::string>> more = {
        {t, "not a table file: record 18 (byte 1008) has OF 1.25, expected 1.5"}};
    t = image(distinct);
    set(&t, 1, 1, 51);
    more.push_back({t, "not a table file: record 1 (byte 56) has CP 51, expected 50"});
    t = image(distinct);
    set(&t, 424, 2, 5.5);
    more.push_back({t, "not a table file: record 424 (byte 23744) has NZR 5.5, record 0 has 5"});
    t = image(distinct);
    set(&t, 0, 0, NAN);
    more.push_back({t, "not a table file: record 0 (byte 0) has OF nan, expected 1"});
    t = image(distinct);
    set(&t, 3, 2, NAN);  // an area ratio of NaN equals no other
    more.push_back({t, "not a table file: record 3 (byte 168) has NZR nan, record 0 has 5"});
    t = image(distinct);
    set(&t, 17, 0, 1.0000000000000002);  // off by one unit in the last place
    more.push_back(
        {t, "not a table file: record 17 (byte 952) has OF 1.0000000000000002, expected 1.5"});

    temp_dir d;
    int n = 0;
    auto check = [&](const std::string& bytes, const std::string& reason) {
        const std::string path = d / ("t" + std::to_string(n++));
        write_file(path, bytes);
        pt_table table;
        read_result r = read_path(path, &table);
        EXPECT_EQ(r.ret, -1) << reason;
        EXPECT_EQ(r.error, path + ": " + reason);
        char error[128];
        EXPECT_EQ(pt_table_decode(bytes.data(), bytes.size(), &table, error, sizeof error), -1);
        EXPECT_EQ(std::string(error), reason);
    };
    for (const auto& c : cases)
        check(c.bytes, c.reason);
    for (const auto& c : more)
        check(c.first, c.second);
}

TEST(ReaderRead, FilesThatCannotBeRead) {
    temp_dir d;
    pt_table t;
    read_result r = read_path(d / "absent.tab", &t);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.error, d / "absent.tab" + ": cannot open: No such file or directory");
    r = read_path(d.path, &t);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.error, d.path + ": cannot read: Is a directory");
    // A stream without a size is read one byte past a table's size.
    r = read_path("/dev/zero", &t);
    EXPECT_EQ(r.ret, -1);
    EXPECT_EQ(r.error, "/dev/zero: not a table file: more than 23800 bytes, a table has 23800");
    r = read_path("/dev/null", &t);
    EXPECT_EQ(r.error, "/dev/null: not a table file: 0 bytes, a table has 23800");
}

TEST(ReaderRead, MessageBuffer) {
    pt_table t;
    char small[12];
    memset(small, 'x', sizeof small);
    EXPECT_EQ(pt_table_read("/nonexistent/t.tab", &t, small, sizeof small), -1);
    EXPECT_STREQ(small, "/nonexisten");  // cut to the buffer, and ended
    EXPECT_EQ(pt_table_read("/nonexistent/t.tab", &t, nullptr, 0), -1);
    EXPECT_EQ(pt_table_decode("", 0, &t, nullptr, 0), -1);
}

TEST(ReaderAt, ExactAtEveryGridPoint) {
    std::string bytes = image(distinct);
    // Values that are not numbers next to grid points and grid lines: Isp at
    // O/F 2.5 and 100 psi, C* at O/F 2.0 and 125 psi.
    set(&bytes, 3 * PT_CP_COUNT + 3, 3, NAN);
    set(&bytes, 2 * PT_CP_COUNT + 4, 4, INFINITY);
    const pt_table t = read_image(bytes);
    int exact = 0;
    for (int i = 0; i < PT_OF_COUNT; i++) {
        for (int j = 0; j < PT_CP_COUNT; j++) {
            pt_point p;
            ASSERT_EQ(pt_table_at(&t, pt_of_values[i], pt_cp_values[j], &p), 0);
            exact += same_bits(p, t.records[i * PT_CP_COUNT + j]);
        }
    }
    EXPECT_EQ(exact, PT_RECORD_COUNT);

    // On a grid line only the records along it count: the next line's
    // values, which a weight of 0 would turn into NaN, stay out.
    pt_point p;
    ASSERT_EQ(pt_table_at(&t, 2.0, 90, &p), 0);  // O/F 2.0, between 75 and 100 psi
    EXPECT_TRUE(isfinite(p.isp));
    ASSERT_EQ(pt_table_at(&t, 2.25, 100, &p), 0);  // 100 psi, between O/F 2.0 and 2.5
    EXPECT_TRUE(isfinite(p.cs));
    EXPECT_TRUE(isnan(p.isp));                       // the NaN at O/F 2.5 is one of its two ends
    ASSERT_EQ(pt_table_at(&t, 2.25, 112.5, &p), 0);  // the cell holding both
    EXPECT_TRUE(isnan(p.isp));
    EXPECT_EQ(p.cs, INFINITY);
}

TEST(ReaderAt, BilinearBetweenGridPoints) {
    const pt_table t = read_image(image(bilinear, 12.5));
    const double points[][2] = {
        {1.25, 40},  {2.2, 112.5}, {10.75, 775},  {11.5, 30},  {13, 800},    {50, 415},
        {99.9, 799}, {1, 799.5},   {100, 30.001}, {17.5, 620}, {3.0, 333.3}, {60, 31},
    };
    for (const auto& x : points) {
        const double of = x[0], cp = x[1];
        pt_point p;
        ASSERT_EQ(pt_table_at(&t, of, cp, &p), 0) << of << "," << cp;
        EXPECT_EQ(p.of, of);
        EXPECT_EQ(p.cp, cp);
        EXPECT_EQ(p.nzr, 12.5);
        EXPECT_NEAR(p.isp, bilinear.isp(0, 0, of, cp), 1e-9 * 400) << of << "," << cp;
        EXPECT_NEAR(p.cs, bilinear.cs(0, 0, of, cp), 1e-9 * 4000) << of << "," << cp;
        EXPECT_NEAR(p.cf, bilinear.cf(0, 0, of, cp), 1e-12) << of << "," << cp;
        EXPECT_NEAR(p.ep, bilinear.ep(0, 0, of, cp), 1e-12) << of << "," << cp;
    }

    // One cell worked by hand: O/F 2.0 to 2.5, 100 to 125 psi (records 2*17+3
    // and on). At its centre the mean of its corners; on its edges the mean
    // of the two ends; a quarter of the way in, weights 3/4 and 1/4.
    const pt_table d = read_image(image(distinct));
    const pt_point &a = d.records[2 * 17 + 3], &b = d.records[2 * 17 + 4];
    const pt_point &c = d.records[3 * 17 + 3], &e = d.records[3 * 17 + 4];
    pt_point p;
    ASSERT_EQ(pt_table_at(&d, 2.25, 112.5, &p), 0);
    EXPECT_DOUBLE_EQ(p.isp, (a.isp + b.isp + c.isp + e.isp) / 4);
    EXPECT_DOUBLE_EQ(p.ep, (a.ep + b.ep + c.ep + e.ep) / 4);
    ASSERT_EQ(pt_table_at(&d, 2.125, 100, &p), 0);
    EXPECT_DOUBLE_EQ(p.cs, 0.75 * a.cs + 0.25 * c.cs);
    ASSERT_EQ(pt_table_at(&d, 2.5, 106.25, &p), 0);
    EXPECT_DOUBLE_EQ(p.cf, 0.75 * c.cf + 0.25 * e.cf);
    ASSERT_EQ(pt_table_at(&d, 2.125, 118.75, &p), 0);
    EXPECT_DOUBLE_EQ(p.isp,
                     0.75 * (0.25 * a.isp + 0.75 * b.isp) + 0.25 * (0.25 * c.isp + 0.75 * e.isp));
}

TEST(ReaderAt, OutsideTheGridIsRefused) {
    const pt_table t = read_image(image(distinct));
    const double outside[][2] = {
        {0.999, 300},
        {100.00000000000001, 300},
        {1e300, 300},
        {-INFINITY, 300},
        {INFINITY, 300},
        {NAN, 300},
        {-0.0, 300},
        {5, 29.999},
        {5, 800.0000000000001},
        {5, NAN},
        {5, -INFINITY},
        {5, 0},
        {NAN, NAN},
        {0.5, 1000},
    };
    for (const auto& x : outside) {
        pt_point p;
        memset(&p, 0x5a, sizeof p);
        const pt_point before = p;
        EXPECT_EQ(pt_table_at(&t, x[0], x[1], &p), -1) << x[0] << "," << x[1];
        EXPECT_TRUE(same_bits(p, before)) << x[0] << "," << x[1];
    }
}

}  // namespace
