#pragma once

// Base of every stored record but ApplicationSettings: the row id.
// 0 means not stored yet, or not found by a single-row read.
class DbEntity
{
public:
    explicit DbEntity(int id = 0);

    int id() const { return m_id; }
    void setId(int id) { m_id = id; }
    bool isValid() const;

private:
    int m_id = 0;
};
