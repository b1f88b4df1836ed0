package com.quorvane.treesitter.jni;

/** A syntax node as a plain value: the runtime's node, field for field. "id" 0 is the null node. */
public final class TSNode {
  public int context0;
  public int context1;
  public int context2;
  public int context3;
  public long id;
  public long tree;

  public boolean isNull() {
    return id == 0;
  }
}
