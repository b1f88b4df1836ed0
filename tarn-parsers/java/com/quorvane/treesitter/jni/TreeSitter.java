package com.quorvane.treesitter.jni;

/**
 * Parsers, trees, nodes and cursors of the native runtime. Parsers, trees and cursors are
 * addresses owned by the caller from their creating call to their deleting call; text is UTF-16
 * in the machine's byte order and every offset and column counts its bytes.
 */
public final class TreeSitter {
  private TreeSitter() {}

  public static native long parserNew();

  public static native void parserDelete(long parser);

  public static native boolean parserSetLanguage(long parser, long language);

  public static native boolean setIncludedRange(long parser, TSRange range);

  public static native boolean resetIncludedRange(long parser);

  public static native long parserParseBytes(long parser, byte[] source, int length);

  public static native long parserParseBytes(long parser, long oldTree, byte[] source, int length);

  public static native void treeDelete(long tree);

  public static native TSNode treeRootNode(long tree);

  public static native void treeEdit(
      long tree,
      int startByte,
      int oldEndByte,
      int newEndByte,
      int startRow,
      int startColumn,
      int oldEndRow,
      int oldEndColumn,
      int newEndRow,
      int newEndColumn);

  public static native TSNodeInfo nodeInfo(TSNode node);

  public static native TSNode nodeChild(TSNode node, int index);

  public static native int nodeChildCount(TSNode node);

  public static native String nodeString(TSNode node);

  public static native String nodeType(TSNode node);

  public static native String nodeFieldNameForChild(TSNode node, int index);

  public static native int nodeStartByte(TSNode node);

  public static native int nodeEndByte(TSNode node);

  public static native TSPoint nodeStartPoint(TSNode node);

  public static native TSPoint nodeEndPoint(TSNode node);

  public static native boolean hasError(TSNode node);

  public static native long treeCursorNew(TSNode node);

  public static native void treeCursorDelete(long cursor);

  public static native boolean treeCursorGotoFirstChild(long cursor);

  public static native boolean treeCursorGotoNextSibling(long cursor);

  public static native boolean treeCursorGotoParent(long cursor);

  public static native TSNode treeCursorCurrentNode(long cursor);

  public static native String treeCursorCurrentFieldName(long cursor);

  public static native TSTreeCursorNode treeCursorCurrentTreeCursorNode(long cursor);
}
