#pragma once
#include "store/sqlite.h"

namespace ivbk::store {

// The creation script of a new database (schema step 1).
extern const char* const kCreateSchema;

Result<> migrateV1(sql::Connection& db);
Result<> migrateV2(sql::Connection& db);
Result<> migrateV3(sql::Connection& db);
Result<> migrateV4(sql::Connection& db);
Result<> migrateV5(sql::Connection& db);
Result<> migrateV6(sql::Connection& db);
// The journal of file moves (file_moves).
Result<> migrateV7(sql::Connection& db);
// The trip columns of railway e-tickets and air itineraries.
Result<> migrateV8(sql::Connection& db);

}  // namespace ivbk::store
