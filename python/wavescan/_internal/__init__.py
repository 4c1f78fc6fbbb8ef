"""What the command line, the farm and the pictures share, private to the
package: a comparison's verdict, where compared dumps end, failing signals,
values in a radix, failures told for people, and the optional extras."""
