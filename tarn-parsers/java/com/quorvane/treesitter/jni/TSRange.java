package com.quorvane.treesitter.jni;

/** A range of the text to parse, as points and as byte offsets. */
public final class TSRange {
  public TSPoint start_point;
  public TSPoint end_point;
  public int start_byte;
  public int end_byte;

  public TSRange(TSPoint startPoint, TSPoint endPoint, int startByte, int endByte) {
    this.start_point = startPoint;
    this.end_point = endPoint;
    this.start_byte = startByte;
    this.end_byte = endByte;
  }
}
