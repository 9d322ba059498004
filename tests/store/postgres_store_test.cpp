#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <nlohmann/json.hpp>

#include "store/job_store.h"
#include "data/read_file.h"
#include "store/postgres_store.h"
#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"

namespace korvan::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One value of a query the test runs itself; empty when there is none.
std::string QueryValue(const std::string& url, const std::string& sql) {
    PGconn* connection = ::PQconnectdb(url.c_str());
    PGresult* result = ::PQexec(connection, sql.c_str());
    std::string value;
    if (::PQresultStatus(result) == PGRES_TUPLES_OK && ::PQntuples(result) > 0) {
        value = ::PQgetvalue(result, 0, 0);
    }
    ::PQclear(result);
    ::PQfinish(connection);
    return value;
}

// Runs `sql` (one or more statements); empty, or the server's error.
std::string ExecError(const std::string& url, const std::string& sql) {
    PGconn* connection = ::PQconnectdb(url.c_str());
    PGresult* result = ::PQexec(connection, sql.c_str());
    const ExecStatusType status = ::PQresultStatus(result);
    std::string error;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        error = ::PQerrorMessage(connection);
    }
    ::PQclear(result);
    ::PQfinish(connection);
    return error;
}

// The station role's SQL as README.md gives it, with `password` in it.
std::string StationRoleSql(const std::string& password) {
    const std::string readme = ReadWholeFile(std::string(KORVAN_SOURCE_DIR) + "README.md").text;
    const std::size_t section = readme.find("**A role that may only take numbers and insert runs**");
    const std::size_t begin = readme.find("```sql\n", section);
    const std::size_t end = readme.find("```", begin + 7);
    if (section == std::string::npos || begin == std::string::npos || end == std::string::npos) {
        return {};
    }
    std::string sql = readme.substr(begin + 7, end - begin - 7);
    const std::size_t placeholder = sql.find("'...'");
    if (placeholder != std::string::npos) {
        sql.replace(placeholder, 5, "'" + password + "'");
    }
    return sql;
}

std::string Record(const std::string& job, const std::string& run, std::optional<std::uint64_t> serial,
                   bool ok = true) {
    nlohmann::ordered_json record = {
        {"time", "2026-12-07T18:52:10.412Z"}, {"host", "line3"}, {"korvan", "2.3"}, {"site", 2},
        {"port", "simulated"}, {"programmer", "serial"}, {"chip", "AT89C52"}, {"signature", "1e 52 ff"},
        {"image", {{"path", "app.hex"}, {"bytes", 8192}, {"crc32", "6b0f4ac2"}, {"sha256", "9c1d"}}},
        {"serial", serial ? nlohmann::ordered_json(*serial) : nlohmann::ordered_json(nullptr)},
        {"steps", {{{"name", "write"}, {"result", ok ? "ok" : "failed"}, {"ms", 12}}}},
        {"mismatches", 0}, {"result", ok ? "ok" : "failed"},
        {"failure", ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json("Programmer: Write Error.")},
        {"job", job}, {"run", run}};
    return record.dump();
}

NumberTaker Taker(const std::string& host, int site) {
    NumberTaker taker;
    taker.runId = NewRunId();
    taker.host = host;
    taker.site = site;
    return taker;
}

// A connection string on a screen shows no password, in either form libpq reads, and an edit
// of what was shown keeps the saved password; a password of stars is hidden too, and ends.
TEST(ConnectionStringTest, ThePasswordIsHiddenWhenShownAndKeptThroughAnEdit) {
    const std::string uri = "postgresql://korvan:s3cret-pw@db.line:6543/jobs";
    EXPECT_EQ(WithoutPassword(uri), "postgresql://korvan:***@db.line:6543/jobs");
    EXPECT_EQ(WithoutPassword("host=db.line dbname=jobs password=s3cret-pw"), "host=db.line dbname=jobs password=***");
    EXPECT_EQ(WithoutPassword("postgresql://korvan@db.line/jobs"), "postgresql://korvan@db.line/jobs");
    EXPECT_EQ(WithoutPassword("postgresql://korvan:*@db.line/jobs"), "postgresql://korvan:***@db.line/jobs");

    EXPECT_EQ(WithSavedPassword("postgresql://korvan:***@db.line:7000/jobs", uri),
              "postgresql://korvan:s3cret-pw@db.line:7000/jobs");
    EXPECT_EQ(WithSavedPassword("postgresql://korvan:new-pw@db.line/jobs", uri), "postgresql://korvan:new-pw@db.line/jobs");
    EXPECT_EQ(WithSavedPassword("postgresql://korvan:***@db.line/jobs", "postgresql://korvan:*@db.line/jobs"),
              "postgresql://korvan:*@db.line/jobs");
    EXPECT_EQ(WithSavedPassword("postgresql://korvan@db.line/jobs", "postgresql://korvan@db.line/jobs"),
              "postgresql://korvan@db.line/jobs");
}

class PostgresStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (server.binariesMissing()) {
            GTEST_SKIP() << "PostgreSQL server tests skipped: " << server.problem();
        }
        ASSERT_EQ(server.problem(), "");
        url = server.CreateDatabase("store");
        ASSERT_NE(url, "");
    }

    std::unique_ptr<JobStore> Open(const std::string& job, const std::string& storeUrl = {}) {
        JobStoreSettings settings;
        settings.url = storeUrl.empty() ? url : storeUrl;
        settings.job = job;
        settings.spoolPath = dir.file("spool");
        return OpenJobStore(settings);
    }

    PostgresServer server;
    TempDir dir;
    std::string url;
};

// The tables are made by the first store that needs them; numbers start where the job's first
// taker says, go on from the counter after that, and stop at the placement's largest.
TEST_F(PostgresStoreTest, NumbersComeOnceFromTheJobsCounter) {
    std::unique_ptr<JobStore> first = Open("line-7");
    const TakenSerialNumber peeked = first->NextNumber(1000);
    ASSERT_EQ(peeked.error, "");
    EXPECT_EQ(peeked.number, 1000U);
    EXPECT_EQ(QueryValue(url, "SELECT version FROM korvan_schema"), std::to_string(kStoreSchemaVersion));

    EXPECT_EQ(first->TakeNumber(1000, 9999, Taker("line3", 1)).number, 1000U);
    std::unique_ptr<JobStore> second = Open("line-7");
    EXPECT_EQ(second->TakeNumber(5, 9999, Taker("line4", 2)).number, 1001U);  // the start is only the first
    EXPECT_EQ(Open("other")->TakeNumber(5, 9999, Taker("line4", 2)).number, 5U);
    EXPECT_EQ(first->NextNumber(1).number, 1002U);

    const TakenSerialNumber refused = first->TakeNumber(1000, 1001, Taker("line3", 1));
    EXPECT_FALSE(refused.number);
    EXPECT_EQ(refused.error, "serial number 1002 of job line-7 is above the largest, 1001");
    EXPECT_EQ(first->TakeNumber(1000, 1002, Taker("line3", 1)).number, 1002U);  // the refusal used none
    EXPECT_EQ(QueryValue(url, "SELECT count(*) FROM korvan_schema"), "1");  // no second migration

    // Should the job's sequence ever go back (a server restored from an older copy), the numbers
    // it gives again are stepped over: the reservations' key keeps each number to one taker.
    EXPECT_EQ(QueryValue(url, "SELECT setval(numbers, 1000, false) FROM korvan_job WHERE job = 'line-7'"), "1000");
    EXPECT_EQ(first->TakeNumber(1000, 9999, Taker("line5", 1)).number, 1003U);
    EXPECT_EQ(first->NextNumber(1).number, 1004U);
    EXPECT_EQ(QueryValue(url, "SELECT string_agg(host || '/' || site || '/' || serial, ' ' ORDER BY serial) "
                              "FROM korvan_serial WHERE job = 'line-7'"),
              "line3/1/1000 line4/2/1001 line3/1/1002 line5/1/1003");

    EXPECT_EQ(QueryValue(url, "UPDATE korvan_schema SET version = 99 RETURNING version"), "99");
    EXPECT_THAT(Open("line-7")->NextNumber(1).error,
                HasSubstr("has tables of version 99, newer than this program's " + std::to_string(kStoreSchemaVersion)));
}

// A record is one row with the record's fields, whatever number of times it is sent.
TEST_F(PostgresStoreTest, RecordsAreRowsKeyedByTheirRunId) {
    std::unique_ptr<JobStore> store = Open("line-7");
    const std::string run = NewRunId();
    EXPECT_THAT(run, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_NE(run, NewRunId());
    ASSERT_EQ(store->KeepRecord(Record("line-7", run, 1234, false)), "");
    ASSERT_EQ(store->KeepRecord(Record("line-7", run, 1234, false)), "");
    EXPECT_EQ(QueryValue(url, "SELECT count(*) FROM korvan_run"), "1");
    EXPECT_EQ(QueryValue(url, "SELECT concat_ws('|', run_id, job, time AT TIME ZONE 'UTC', host, korvan, site, port, "
                              "programmer, chip, signature, image_path, image_bytes, image_crc32, image_sha256, serial, "
                              "steps->0->>'result', mismatches, result, failure) FROM korvan_run"),
              run + "|line-7|2026-12-07 18:52:10.412|line3|2.3|2|simulated|serial|AT89C52|1e 52 ff|app.hex|8192|"
                    "6b0f4ac2|9c1d|1234|failed|0|failed|Programmer: Write Error.");
    // Which chip got serial 1234: answered from the index, not by reading every run.
    EXPECT_THAT(QueryValue(url, "SET enable_seqscan = off; EXPLAIN SELECT chip FROM korvan_run WHERE job = 'line-7' AND serial = 1234"),
                HasSubstr("korvan_run_job_serial"));

    const StoredLines stored = ReadStoredRuns(url, "line-7", "");
    ASSERT_EQ(stored.error, "");
    ASSERT_EQ(stored.lines.size(), 1U);
    const nlohmann::json read = nlohmann::json::parse(stored.lines[0]);
    EXPECT_EQ(read, nlohmann::json::parse(Record("line-7", run, 1234, false)));
    EXPECT_TRUE(ReadStoredRuns(url, "line-7", "2026-12-08").lines.empty());
    EXPECT_TRUE(ReadStoredRuns(url, "other", "").lines.empty());
}

// With the server away a record waits in the spool, and is sent once when it is back: by the
// next record that reaches it, or by a flush.
TEST_F(PostgresStoreTest, ServerAwaySpoolsRecordsThatAreSentOnceLater) {
    std::unique_ptr<JobStore> store = Open("line-7");
    ASSERT_EQ(store->TakeNumber(1, 99, Taker("line3", 1)).error, "");
    ASSERT_TRUE(server.Stop(true));
    const std::string first = NewRunId();
    const std::string second = NewRunId();
    const TakenSerialNumber refused = store->TakeNumber(1, 99, Taker("line3", 1));
    EXPECT_FALSE(refused.number);
    EXPECT_THAT(refused.error, HasSubstr("cannot reach the job store on " + server.socketDir() + ":" +
                                         std::to_string(server.port()) + "/store: "));
    EXPECT_EQ(store->KeepRecord(Record("line-7", first, 1)), "");
    EXPECT_EQ(Open("line-7")->KeepRecord(Record("line-7", second, 2)), "");
    EXPECT_EQ(dir.Read("spool"), Record("line-7", first, 1) + "\n" + Record("line-7", second, 2) + "\n");
    EXPECT_THAT(FlushSpool(url, dir.file("spool")).error, HasSubstr("cannot reach the job store"));
    EXPECT_EQ(FlushSpool(url, dir.file("spool")).left, 2U);

    ASSERT_TRUE(server.Start());
    const std::string third = NewRunId();
    EXPECT_EQ(store->KeepRecord(Record("line-7", third, 3)), "");  // connects again, then empties the spool
    EXPECT_EQ(dir.Read("spool"), "");
    EXPECT_EQ(QueryValue(url, "SELECT string_agg(serial::text, ' ' ORDER BY serial) FROM korvan_run"), "1 2 3");

    dir.Write("spool", Record("line-7", first, 1) + "\n");  // sent before, left by a crash
    const SpoolFlush again = FlushSpool(url, dir.file("spool"));
    EXPECT_EQ(again.error, "");
    EXPECT_EQ(again.sent, 1U);
    EXPECT_EQ(QueryValue(url, "SELECT count(*) FROM korvan_run"), "3");
    EXPECT_EQ(dir.Read("spool"), "");
    // The crash may set the job's sequence forward, never back onto a number given.
    const TakenSerialNumber afterCrash = store->TakeNumber(1, 99, Taker("line3", 1));
    ASSERT_TRUE(afterCrash.number) << afterCrash.error;
    EXPECT_GT(*afterCrash.number, 1U);
}

// What stops a connection is named with the server, never with the password.
TEST_F(PostgresStoreTest, ConnectionProblemsNameTheServerAndTheCauseButNoPassword) {
    const std::string wrongPassword = "totally-Wrong-pw";
    const std::string withPassword = url + " password=" + wrongPassword;
    // The pgpass file is what would give the right one: without it, the given one is tried.
    const std::string passFile = std::getenv("PGPASSFILE");
    ::unsetenv("PGPASSFILE");
    const std::string badPassword = Open("line-7", withPassword)->NextNumber(1).error;
    ::setenv("PGPASSFILE", passFile.c_str(), 1);
    EXPECT_THAT(badPassword, HasSubstr("password authentication failed for user \"korvan\""));
    EXPECT_THAT(badPassword, HasSubstr(server.socketDir()));
    EXPECT_THAT(badPassword, Not(HasSubstr(wrongPassword)));

    const std::string noDatabase = Open("line-7", server.Url("nowhere"))->NextNumber(1).error;
    EXPECT_THAT(noDatabase, HasSubstr("/nowhere: "));
    EXPECT_THAT(noDatabase, HasSubstr("database \"nowhere\" does not exist"));

    const std::string refused =
        Open("line-7", "postgresql://korvan:" + wrongPassword + "@127.0.0.1:1/store")->NextNumber(1).error;
    EXPECT_THAT(refused, HasSubstr("cannot reach the job store on 127.0.0.1:1/store: "));
    EXPECT_THAT(refused, HasSubstr("Connection refused"));
    EXPECT_THAT(refused, Not(HasSubstr(wrongPassword)));
    EXPECT_EQ(DescribeServer("postgresql://korvan:" + wrongPassword + "@db.line:6543/jobs"), "db.line:6543/jobs");
}


// The role README.md gives the stations takes numbers, reads the job's totals and inserts runs,
// and nothing else: the runs stored, the job's sequence and the reservations are out of its reach.
TEST_F(PostgresStoreTest, TheStationRoleTakesNumbersAndInsertsRunsOnly) {
    ASSERT_EQ(Open("line-7")->NextNumber(1).error, "");  // the owner makes the tables
    const std::string roleSql = StationRoleSql("Station-pw-5");
    ASSERT_THAT(roleSql, HasSubstr("CREATE ROLE station"));
    ASSERT_EQ(ExecError(url, roleSql), "");
    const std::string station = "host=" + server.socketDir() + " port=" + std::to_string(server.port()) +
                                " user=station password=Station-pw-5 dbname=store";

    std::unique_ptr<JobStore> store = Open("line-7", station);
    EXPECT_EQ(store->NextNumber(100).number, 100U);
    const NumberTaker taker = Taker("line3", 1);
    const TakenSerialNumber taken = store->TakeNumber(100, 999, taker);
    ASSERT_EQ(taken.error, "");
    EXPECT_EQ(taken.number, 100U);
    EXPECT_EQ(store->TakeNumber(100, 999, Taker("line3", 2)).number, 101U);
    EXPECT_EQ(store->KeepRecord(Record("line-7", taker.runId, 100)), "");
    EXPECT_EQ(store->KeepRecord(Record("line-7", taker.runId, 100)), "");  // sent again: still one row
    EXPECT_EQ(store->KeepRecord(Record("line-7", NewRunId(), std::nullopt, false)), "");
    EXPECT_EQ(dir.Read("spool"), "");
    const JobTotalsRead totals = store->Totals();
    ASSERT_EQ(totals.error, "");
    ASSERT_TRUE(totals.totals);
    EXPECT_EQ(totals.totals->runs, 2U);
    EXPECT_EQ(totals.totals->passed, 1U);

    for (const char* forbidden :
         {"DELETE FROM korvan_run", "UPDATE korvan_run SET result = 'ok'", "SELECT * FROM korvan_run",
          "SELECT setval('korvan_job_' || md5('line-7'), 1)", "SELECT nextval('korvan_job_' || md5('line-7'))",
          "INSERT INTO korvan_serial VALUES ('line-7', 102, gen_random_uuid(), 'x', 1)", "DELETE FROM korvan_serial",
          "UPDATE korvan_job SET numbers = 'korvan_run'", "SELECT korvan_job_numbers('line-8', 1)",
          "UPDATE korvan_schema SET version = 1"}) {
        EXPECT_THAT(ExecError(station, forbidden), HasSubstr("permission denied")) << forbidden;
    }
    EXPECT_EQ(QueryValue(url, "SELECT count(*) FROM korvan_run"), "2");
    EXPECT_EQ(Open("line-7")->NextNumber(1).number, 102U);
}

// A store made by the first version keeps its jobs' counters: each goes on from its next number.
TEST_F(PostgresStoreTest, AnOlderStoreIsBroughtForwardWithItsCounters) {
    ASSERT_EQ(ExecError(url, std::string("CREATE TABLE korvan_schema (version integer NOT NULL);"
                                         "INSERT INTO korvan_schema VALUES (1);") +
                                 StoreMigration(1) +
                                 "INSERT INTO korvan_counter VALUES ('line-7', 42), ('line-8', 7);"
                                 "INSERT INTO korvan_serial VALUES ('line-7', 41, gen_random_uuid(), 'line3', 1);"),
              "");
    std::unique_ptr<JobStore> store = Open("line-7");
    EXPECT_EQ(store->NextNumber(1).number, 42U);
    EXPECT_EQ(QueryValue(url, "SELECT version FROM korvan_schema"), std::to_string(kStoreSchemaVersion));
    EXPECT_EQ(QueryValue(url, "SELECT to_regclass('korvan_counter') IS NULL"), "t");
    EXPECT_EQ(store->TakeNumber(1, 99, Taker("line3", 1)).number, 42U);
    EXPECT_EQ(Open("line-8")->TakeNumber(1, 99, Taker("line3", 1)).number, 7U);
    EXPECT_EQ(Open("line-9")->TakeNumber(3, 99, Taker("line3", 1)).number, 3U);
}

}  // namespace
}  // namespace korvan::testing
