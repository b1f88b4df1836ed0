package com.quorvane.treesitter.jni;

/** A row (from 0) and a column in bytes of the UTF-16 text. */
public final class TSPoint {
  public int row;
  public int column;

  public TSPoint(int row, int column) {
    this.row = row;
    this.column = column;
  }

  @Override
  public boolean equals(Object other) {
    return other instanceof TSPoint p && p.row == row && p.column == column;
  }

  @Override
  public int hashCode() {
    return row * 31 + column;
  }

  @Override
  public String toString() {
    return "(" + row + ", " + column + ")";
  }
}
