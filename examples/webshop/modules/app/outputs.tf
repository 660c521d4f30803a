output "url" {
  value = "https://${var.name}.example.com"
}
