// The MXSTMT record and its reusable binding storage.
#include "statement/statement_record.h"

#include <cassert>
#include <deque>
#include <new>
#include <vector>

struct MxStatementStorage {
    // Backing of colBindings and, entry for entry, the buffer lengths bound.
    std::vector<ColumnBinding> columns;
    std::vector<SQLINTEGER> bufferLengths;
    // Indicator cell k-1 serves column k; a deque keeps their addresses.
    std::deque<SQLLEN> indicatorCells;
    // Backing of dateBufs, and the buffers themselves at stable addresses.
    std::vector<DateParamBuffer *> datePointers;
    std::deque<DateParamBuffer> dateBuffers;
    // The record's statement handle is allocated and not yet freed.
    bool handleAllocated = false;
};

namespace mrx {

MXSTMT *createStatementRecord() noexcept {
    MXSTMT *stmt = new (std::nothrow) MXSTMT{};
    if (stmt == nullptr) return nullptr;
    stmt->storage = new (std::nothrow) MxStatementStorage{};
    if (stmt->storage == nullptr) {
        delete stmt;
        return nullptr;
    }
    return stmt;
}

void destroyStatementRecord(MXSTMT *stmt) noexcept {
    releaseBindingStorage(stmt);
    delete stmt->storage;
    delete stmt;
}

void releaseBindingStorage(MXSTMT *stmt) noexcept {
    if (MxStatementStorage *storage = stmt->storage) {
        storage->columns.clear();
        storage->bufferLengths.clear();
        storage->datePointers.clear();
    }
    stmt->colBindings = nullptr;
    stmt->dateBufs = nullptr;
    stmt->colCount = 0;
    stmt->paramCount = 0;
    stmt->dateBufCount = 0;
}

void discardDriverHeldStorage(MXSTMT *stmt) noexcept {
    if (MxStatementStorage *storage = stmt->storage) {
        // Swapping with empty containers gives the memory back.
        std::deque<SQLLEN>().swap(storage->indicatorCells);
        std::deque<DateParamBuffer>().swap(storage->dateBuffers);
    }
}

ColumnBinding &appendColumnBinding(MXSTMT *stmt, SQLINTEGER cType, SQLPOINTER target,
                                   SQLINTEGER bufferLength) {
    MxStatementStorage &storage = *stmt->storage;
    assert(storage.columns.size() == static_cast<std::size_t>(stmt->colCount));
    std::size_t index = storage.columns.size();
    // Make room in all three before changing anything, so that a failure
    // leaves the record as it was.
    if (storage.indicatorCells.size() <= index) storage.indicatorCells.emplace_back();
    storage.columns.reserve(index + 1);
    storage.bufferLengths.reserve(index + 1);

    SQLLEN *cell = &storage.indicatorCells[index];
    *cell = 0;
    storage.columns.push_back(ColumnBinding{cType, target, cell});
    storage.bufferLengths.push_back(bufferLength);
    stmt->colCount = static_cast<SQLINTEGER>(index + 1);
    stmt->colBindings = storage.columns.data();
    return storage.columns.back();
}

SQLINTEGER columnBufferLength(const MXSTMT *stmt, SQLINTEGER index) {
    return stmt->storage->bufferLengths[static_cast<std::size_t>(index)];
}

DateParamBuffer *appendDateBuffer(MXSTMT *stmt) {
    MxStatementStorage &storage = *stmt->storage;
    std::size_t index = storage.datePointers.size();
    if (storage.dateBuffers.size() <= index) storage.dateBuffers.emplace_back();
    storage.datePointers.reserve(index + 1);

    DateParamBuffer *buffer = &storage.dateBuffers[index];
    *buffer = DateParamBuffer{};
    storage.datePointers.push_back(buffer);
    stmt->dateBufCount = static_cast<SQLINTEGER>(index + 1);
    stmt->dateBufs = storage.datePointers.data();
    return buffer;
}

void setStatementHandleAllocated(MXSTMT *stmt, bool allocated) noexcept {
    stmt->storage->handleAllocated = allocated;
}

bool statementHandleAllocated(const MXSTMT *stmt) noexcept {
    return stmt->storage->handleAllocated;
}

} // namespace mrx
