package com.quorvane.treesitter.jni;

/** The type, field name (null when none) and byte range of a cursor's current node. */
public final class TSTreeCursorNode {
  public String type;
  public String name;
  public int startByte;
  public int endByte;
}
